// The tests' entry: the system's sockets are made usable first, as the program's entry does.
#include <gtest/gtest.h>

#include "socket.h"

int main(int argc, char** argv) {
  const pvf::SocketLibrary sockets;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
