#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/files.h"

namespace migratus::platform {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "replace-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
      names.insert(entry.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A writer that produces `text` in pieces.
auto Produces(std::string text) {
  return [text](const ByteSink& sink) {
    for (std::size_t i = 0; i < text.size(); i += 3)
      if (!sink(std::string_view(text).substr(i, 3))) return false;
    return true;
  };
}

class ReplaceFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { UseNamedTemporaryFilesForTesting(GetParam()); }
  void TearDown() override { UseNamedTemporaryFilesForTesting(false); }
  Folder dir_;
};

INSTANTIATE_TEST_SUITE_P(TemporaryFiles, ReplaceFileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST_P(ReplaceFileTest, ReplacesAndLeavesOnlyTheFile) {
  std::string path = dir_.File("a.ini");
  Write(path, "old content that is longer");
  ::chmod(path.c_str(), 0640);
  EXPECT_EQ(ReplaceFile(path, Produces("new")), std::nullopt);
  EXPECT_EQ(Read(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"a.ini"});
}

TEST_P(ReplaceFileTest, AFailingWriterLeavesTheOldFileAndNothingElse) {
  std::string path = dir_.File("a.ini");
  Write(path, "old");
  auto fails = [](const ByteSink& sink) { return sink("partial") && false; };
  EXPECT_NE(ReplaceFile(path, fails), std::nullopt);
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"a.ini"});
}

// The longest legal name can be replaced: the temporary name does not grow with it.
TEST_P(ReplaceFileTest, TheLongestNameIsReplaced) {
  std::string path = dir_.File(std::string(251, 'n') + ".ini");
  Write(path, "old");
  EXPECT_EQ(ReplaceFile(path, Produces("new")), std::nullopt);
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(dir_.Names().size(), 1u);
}

// A child process replaces a file, stops in the middle of writing it, and is ended by a signal:
// neither the old file nor a temporary file is lost or left behind.
TEST_P(ReplaceFileTest, AnEndingSignalLeavesNothingBehind) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    std::string path = dir_.File("big.vta.ini");
    Write(path, "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ReplaceFile(path, [&](const ByteSink& sink) {
        sink(std::string(1 << 20, 'x'));
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        for (;;)
          ::pause();
        return true;
      });
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the child is in the middle of writing
    ::close(ready[0]);
    ::kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    EXPECT_EQ(Read(path), "old");
    // A kill that cannot be caught leaves a named temporary file where there is no other way.
    if (GetParam() && signal_number == SIGKILL) {
      for (const auto& name : dir_.Names())
        if (name != "big.vta.ini") ::unlink(dir_.File(name).c_str());
    }
    EXPECT_EQ(dir_.Names(), std::set<std::string>{"big.vta.ini"});
  }
}

// With a further hard link the file is rewritten through its own inode, so both names see the
// new content; the copy of the old content beside it is removed.
TEST_P(ReplaceFileTest, AHardLinkedFileIsUpdatedInPlace) {
  std::string path = dir_.File("a.ini");
  Write(path, "old content");
  ASSERT_EQ(::link(path.c_str(), dir_.File("upload.ini").c_str()), 0);
  EXPECT_EQ(ReplaceFile(path, Produces("new")), std::nullopt);
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(Read(dir_.File("upload.ini")), "new");
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"a.ini", "upload.ini"}));
}

TEST_P(ReplaceFileTest, AFailedUpdateInPlacePutsTheOldContentBack) {
  std::string path = dir_.File("a.ini");
  Write(path, "old content");
  ASSERT_EQ(::link(path.c_str(), dir_.File("upload.ini").c_str()), 0);
  auto fails = [](const ByteSink& sink) { return sink("partial new content") && false; };
  EXPECT_NE(ReplaceFile(path, fails), std::nullopt);
  EXPECT_EQ(Read(dir_.File("upload.ini")), "old content");
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"a.ini", "upload.ini"}));
}

// A copy of the old content that an earlier run left behind is never overwritten.
TEST_P(ReplaceFileTest, AnEarlierCopyOfTheOldContentIsKept) {
  std::string path = dir_.File("a.ini");
  Write(path, "old");
  Write(path + "~", "the copy an interrupted run left");
  ASSERT_EQ(::link(path.c_str(), dir_.File("upload.ini").c_str()), 0);
  EXPECT_EQ(ReplaceFile(path, Produces("new")), std::nullopt);
  EXPECT_EQ(Read(dir_.File("upload.ini")), "new");
  EXPECT_EQ(Read(path + "~"), "the copy an interrupted run left");
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"a.ini", "a.ini~", "upload.ini"}));
}

TEST_P(ReplaceFileTest, ALongHardLinkedNameIsUpdatedInPlace) {
  std::string path = dir_.File(std::string(255, 'n'));
  Write(path, "old");
  ASSERT_EQ(::link(path.c_str(), dir_.File("upload.ini").c_str()), 0);
  EXPECT_EQ(ReplaceFile(path, Produces("new")), std::nullopt);
  EXPECT_EQ(Read(dir_.File("upload.ini")), "new");
  EXPECT_EQ(dir_.Names().size(), 2u);
}

TEST_P(ReplaceFileTest, ANewFileGetsTheModeLessTheUmask) {
  mode_t saved = ::umask(027);
  std::string path = dir_.File("new.ini");
  EXPECT_EQ(ReplaceFile(path, Produces("x"), FileAccess::Normal), std::nullopt);
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ReplaceFile, RefusesWhatItCannotReplace) {
  Folder dir;
  ::mkdir(dir.File("folder").c_str(), 0755);
  ::mkfifo(dir.File("fifo").c_str(), 0644);
  ::symlink(dir.File("nowhere/x").c_str(), dir.File("dangling").c_str());
  struct {
    const char* name;
    std::string reason;
  } cases[] = {
      {"folder", "Is a directory"},
      {"fifo", "not a regular file"},
      {"dangling", "the symbolic link " + dir.File("dangling") + " points to " +
                       dir.File("nowhere/x") + ", which does not exist"},
      {"missing/a.ini", "cannot create files in the folder " + dir.File("missing")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = ReplaceFile(dir.File(c.name), Produces("x"));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
  }
}

TEST(ReadWholeFile, SaysThatAFifoIsNotARegularFile) {
  Folder dir;
  ::mkfifo(dir.File("fifo").c_str(), 0644);
  auto read = ReadWholeFile(dir.File("fifo"));
  EXPECT_EQ(read.status, ReadStatus::Failed);
  EXPECT_EQ(read.error, "not a regular file");
}

}  // namespace
}  // namespace migratus::platform
