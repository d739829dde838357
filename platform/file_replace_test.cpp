#include <acl/libacl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_access_posix.h"
#include "platform/file_attributes.h"
#include "platform/files.h"
#include "platform/rollback_mark.h"
#include "platform/testing/identity_check_hook.h"
#include "platform/testing/stopped_writer_posix.h"
#include "platform/testing/temp_folder.h"

namespace migratus::platform {
namespace {

namespace fs = std::filesystem;
using testing::kChildInterrupted;
using testing::StoppedWriter;

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "replace-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() { testing::RemoveFolderTree(path_); }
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

// Runs `act` in a child process as `user` (primary group `user`, supplementary `groups`) and
// returns its exit status (-1 when it did not end normally).
int AsUser(uid_t user, std::vector<gid_t> groups, const std::function<int()>& act) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user) != 0 ||
        ::setuid(user) != 0)
      ::_exit(120);
    ::_exit(act());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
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
    // The child is in the middle of writing.
    StoppedWriter child(path, std::string(2 << 20, 'x'), false);
    ASSERT_TRUE(child.Stopped());
    ::kill(child.pid(), signal_number);
    const int status = child.Wait();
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

// A record takes one of ten names (a.ini~, a.ini.~1~ to a.ini.~9~): the last free one is used;
// with none free the update is refused and nothing changes.
TEST_P(ReplaceFileTest, ARecordTakesOneOfTenNames) {
  const std::string path = dir_.File("a.ini");
  Write(path, "old");
  ASSERT_EQ(::link(path.c_str(), dir_.File("upload.ini").c_str()), 0);
  std::set<std::string> names{"a.ini", "upload.ini", "a.ini~"};
  Write(path + "~", "backup");
  for (int number = 1; number <= 8; ++number) {
    Write(fmt::format("{}.~{}~", path, number), "backup");
    names.insert(fmt::format("a.ini.~{}~", number));
  }
  EXPECT_EQ(ReplaceFile(path, Produces("new")), std::nullopt);
  EXPECT_EQ(Read(dir_.File("upload.ini")), "new");
  Write(path + ".~9~", "backup");
  names.insert("a.ini.~9~");
  auto error = ReplaceFile(path, Produces("newer"));
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("File exists"), std::string::npos) << *error;
  EXPECT_EQ(Read(dir_.File("upload.ini")), "new");
  EXPECT_EQ(dir_.Names(), names);
  EXPECT_EQ(Read(path + ".~9~"), "backup");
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
  // A relative path's folder is named from the root, not as "." or "missing".
  testing::ScopedCurrentFolder here(dir.File("folder"));
  for (const char* relative : {"missing/a.ini", "./missing/a.ini"}) {
    auto error = ReplaceFile(relative, Produces("x"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "cannot create files in the folder " + dir.File("folder/missing") +
                          ": No such file or directory");
  }
}

// ---------------------------------------------------------------------------------------------
// Signals and kills while a file is being replaced. A child process replaces the file and stops
// in the middle of writing the new content until the parent lets it go on; the parent sends its
// signals meanwhile and waits until the child has taken each of them.

// Whether `signal_number` is still pending for process `pid` (not for a process that has ended).
bool IsPending(pid_t pid, int signal_number) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  const unsigned long long bit = 1ull << (signal_number - 1);
  while (std::getline(status, line)) {
    // A child that the signal ended has taken it.
    if (line.starts_with("State:") && line.find('Z') != std::string::npos) return false;
    if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:")) {
      if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
    }
  }
  return false;
}

void SendAndWaitUntilTaken(pid_t pid, int signal_number) {
  ASSERT_EQ(::kill(pid, signal_number), 0);
  while (IsPending(pid, signal_number))
    ::usleep(1000);
}

// Old and new content differ from the first byte on (stale keys first), so that a file with new
// bytes followed by old ones shows.
std::string OldContent() {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i)
    text += fmt::format("stale{}=old value {}\n", i, i);
  return text;
}
std::string NewContent() {
  std::string text;
  for (int i = 0; text.size() < (1u << 20) + 4096; ++i)
    text += fmt::format("[Unit]\nkey{}=new value {}\n", i, i);
  return text;
}

struct Interruption {
  const char* name;
  std::vector<int> signals;
  bool cli_handler;
  int ended_by;  // 0: the child exits
  int exit_status;
};
const Interruption kCatchableInterruptions[] = {
    {"SIGTERM", {SIGTERM}, false, SIGTERM, 0},
    {"SIGHUP", {SIGHUP}, false, SIGHUP, 0},
    {"Ctrl+C without a handler", {SIGINT}, false, SIGINT, 0},
    {"one Ctrl+C to the CLI", {SIGINT}, true, 0, kChildInterrupted},
    {"two Ctrl+C to the CLI", {SIGINT, SIGINT}, true, SIGINT, 0},
    {"Ctrl+C then SIGTERM", {SIGINT, SIGTERM}, true, SIGTERM, 0},
};

// An update in place (the file has a further hard link) is never cut short by a signal that can
// be caught: it finishes, and then the signal acts as it would have, the CLI's handler and a
// second Ctrl+C included.
TEST_P(ReplaceFileTest, ACatchableSignalDuringAnUpdateInPlaceActsWhenItIsDone) {
  const std::string old_content = OldContent(), new_content = NewContent();
  for (const auto& c : kCatchableInterruptions) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.File("a.ini");
    Write(path, old_content);
    ::unlink(dir_.File("upload.ini").c_str());
    ASSERT_EQ(::link(path.c_str(), dir_.File("upload.ini").c_str()), 0);
    StoppedWriter child(path, new_content, c.cli_handler);
    ASSERT_TRUE(child.Stopped());
    for (int signal_number : c.signals)
      SendAndWaitUntilTaken(child.pid(), signal_number);
    int status = child.GoOnAndWait();
    if (c.ended_by != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.ended_by) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_status) << status;
    }
    EXPECT_TRUE(Read(path) == new_content);
    EXPECT_TRUE(Read(dir_.File("upload.ini")) == new_content);
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"a.ini", "upload.ini"}));
  }
}

// SIGKILL cannot be held off: it leaves the file part-written and the rollback record beside
// it. The next read of the file puts the old content back through the same inode, removes the
// record and says so; a copy under NAME~ that the program did not write is left alone.
TEST_P(ReplaceFileTest, AnUpdateInPlaceKilledIsUndoneByTheNextRead) {
  const std::string old_content = OldContent(), new_content = NewContent();
  std::string path = dir_.File("a.ini");
  Write(path, old_content);
  Write(path + "~", "stale=the user's own copy\n");
  ASSERT_EQ(::link(path.c_str(), dir_.File("upload.ini").c_str()), 0);
  {
    StoppedWriter child(path, new_content, true);
    ASSERT_TRUE(child.Stopped());
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  const std::string torn = Read(path);
  ASSERT_TRUE(torn != old_content && torn.starts_with("[Unit]")) << "the kill tore nothing";
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"a.ini", "a.ini~", "a.ini.~1~", "upload.ini"}));

  std::vector<std::string> notices;
  SetFileNoticeHandler([&](const std::string& message) { notices.push_back(message); });
  ReadResult read = ReadWholeFile(path);
  SetFileNoticeHandler(nullptr);
  EXPECT_EQ(read.status, ReadStatus::Ok);
  EXPECT_TRUE(read.bytes == old_content);
  EXPECT_TRUE(Read(dir_.File("upload.ini")) == old_content);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], fmt::format("{} was left part-written by an interrupted run; its earlier "
                                    "content was put back from {}",
                                    path, path + ".~1~"));
  EXPECT_EQ(Read(path + "~"), "stale=the user's own copy\n");
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"a.ini", "a.ini~", "upload.ini"}));

  EXPECT_EQ(ReplaceFile(path, Produces("new")), std::nullopt);
  EXPECT_EQ(Read(dir_.File("upload.ini")), "new");
}

// ReplaceFile itself undoes a killed update before it writes, for a caller that did not read.
TEST_P(ReplaceFileTest, AnUpdateInPlaceKilledIsUndoneBeforeTheNextReplace) {
  const std::string old_content = OldContent(), new_content = NewContent();
  std::string path = dir_.File("a.ini");
  Write(path, old_content);
  ASSERT_EQ(::link(path.c_str(), dir_.File("upload.ini").c_str()), 0);
  {
    StoppedWriter child(path, new_content, false);
    ASSERT_TRUE(child.Stopped());
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    child.Wait();
  }
  std::string seen;
  EXPECT_EQ(ReplaceFile(path,
                        [&](const ByteSink& sink) {
                          seen = Read(dir_.File("upload.ini"));
                          return sink("new");
                        }),
            std::nullopt);
  EXPECT_TRUE(seen == old_content);
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"a.ini", "upload.ini"}));
}

// A named temporary file (no unnamed ones) is removed by every signal that ends the program,
// the second Ctrl+C to the CLI included; the first one lets the file finish.
TEST(ReplaceFileSignals, ANamedTemporaryFileGoesWithEverySignalThatEndsTheProgram) {
  UseNamedTemporaryFilesForTesting(true);
  const std::string old_content = OldContent(), new_content = NewContent();
  for (const auto& c : kCatchableInterruptions) {
    SCOPED_TRACE(c.name);
    Folder dir;
    std::string path = dir.File("a.ini");
    Write(path, old_content);
    StoppedWriter child(path, new_content, c.cli_handler);
    ASSERT_TRUE(child.Stopped());
    for (int signal_number : c.signals)
      SendAndWaitUntilTaken(child.pid(), signal_number);
    if (c.ended_by != 0) {
      int status = child.Wait();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.ended_by) << status;
      EXPECT_TRUE(Read(path) == old_content);
    } else {
      int status = child.GoOnAndWait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_status) << status;
      EXPECT_TRUE(Read(path) == new_content);
    }
    EXPECT_EQ(dir.Names(), std::set<std::string>{"a.ini"});
  }
  UseNamedTemporaryFilesForTesting(false);
}

// ---------------------------------------------------------------------------------------------
// A folder of the path swapped for another user's link while root converts (a group-writable
// shared folder; the other user renames the project folder and puts a link to a folder only root
// may use in its place). Every link on the way follows the rule of the file's own link, and once
// the folder is resolved, swapping it changes nothing.

class FolderSwap : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr uid_t kOtherUser = 2003;
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to own files as another user";
    ::chmod(base_.File("").c_str(), 0755);
    shared_ = base_.File("shared");
    victim_ = base_.File("victim");
    ASSERT_EQ(::mkdir(shared_.c_str(), 0775), 0);
    ASSERT_EQ(::chown(shared_.c_str(), 0, kOtherUser), 0);
    ASSERT_EQ(::mkdir(victim_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((shared_ + "/proj").c_str(), 0755), 0);
    Write(shared_ + "/proj/a.ini", "stale=old\n");
    // With a further hard link the file is updated in place.
    if (GetParam()) {
      ASSERT_EQ(::link((shared_ + "/proj/a.ini").c_str(), (shared_ + "/b.ini").c_str()), 0);
    }
  }
  // The other user's move: proj becomes proj.old, and proj a link to the victim folder.
  void Swap(uid_t link_owner) {
    ASSERT_EQ(::rename((shared_ + "/proj").c_str(), (shared_ + "/proj.old").c_str()), 0);
    ASSERT_EQ(::symlink(victim_.c_str(), (shared_ + "/proj").c_str()), 0);
    ASSERT_EQ(::lchown((shared_ + "/proj").c_str(), link_owner, link_owner), 0);
  }
  std::set<std::string> VictimNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(victim_))
      names.insert(entry.path().filename().string());
    return names;
  }

  Folder base_;
  std::string shared_, victim_;
};

INSTANTIATE_TEST_SUITE_P(Paths, FolderSwap, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InPlace" : "Renamed"; });

TEST_P(FolderSwap, AnotherUsersLinkInTheFolderPathIsNotFollowed) {
  Swap(kOtherUser);
  auto error = ReplaceFile(shared_ + "/proj/a.ini", Produces("key=attacker's\n"));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, fmt::format("the symbolic link {}/proj belongs to neither this user nor the "
                                "owner of the file it points to, so it is not followed",
                                shared_));
  EXPECT_TRUE(VictimNames().empty());
}

// The rule is the kernel's, not a refusal of every link: root's own link is followed.
TEST_P(FolderSwap, TheUsersOwnLinkInTheFolderPathIsFollowed) {
  Swap(0);
  EXPECT_EQ(ReplaceFile(shared_ + "/proj/a.ini", Produces("key=new\n")), std::nullopt);
  EXPECT_EQ(VictimNames(), std::set<std::string>{"a.ini"});
}

TEST_P(FolderSwap, ASwapAfterTheFolderIsResolvedChangesNothing) {
  auto error = ReplaceFile(shared_ + "/proj/a.ini", [&](const ByteSink& sink) {
    Swap(kOtherUser);
    return sink("key=new\n");
  });
  EXPECT_EQ(error, std::nullopt);
  EXPECT_TRUE(VictimNames().empty());
  EXPECT_EQ(Read(shared_ + "/proj.old/a.ini"), "key=new\n");
}

// The other user swaps the folder with a link to the victim folder and back, at any step of an
// update (read, then replace with what was read, as the export writer does). Whatever is read
// through the link is never written: the replace goes to the folder the read found, or not at
// all.
TEST_P(FolderSwap, AFolderSwappedBackAndForthNeverCarriesWhatTheLinkReaches) {
  enum class Moment { DuringTheRead, BetweenReadAndReplace, AtTheIdentityCheck };
  const struct {
    Moment moment;
    const char* name;
  } cases[] = {{Moment::DuringTheRead, "during the read"},
               {Moment::BetweenReadAndReplace, "between read and replace"},
               {Moment::AtTheIdentityCheck, "at the identity check"}};
  Write(victim_ + "/a.ini", "secret=root only\n");
  ASSERT_EQ(::chmod((victim_ + "/a.ini").c_str(), 0600), 0);
  const std::string link = shared_ + "/link";
  ASSERT_EQ(::symlink(victim_.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  // proj and the link trade names in one step, as renameat2(RENAME_EXCHANGE) does.
  bool swapped = false;
  auto exchange = [&] {
    ASSERT_EQ(
        ::renameat2(AT_FDCWD, (shared_ + "/proj").c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE),
        0);
    swapped = !swapped;
  };
  const std::string path = shared_ + "/proj/a.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.moment == Moment::DuringTheRead) exchange();
    const ReadResult read = ReadWholeFile(path);
    if (c.moment == Moment::DuringTheRead) exchange();
    if (c.moment == Moment::BetweenReadAndReplace) exchange();
    int checks = 0;
    testing::ScopedBeforeIdentityCheck swap([&] {
      if (c.moment == Moment::AtTheIdentityCheck && checks++ == 0) exchange();
    });
    std::optional<std::string> error;
    try {
      error =
          ReplaceFile(path, Produces(read.bytes + "key=new\n"), FileAccess::Normal, read.identity);
    } catch (const FileChangedError&) {
      error = "changed";
    }
    if (swapped) exchange();  // proj back under its own name
    EXPECT_EQ(Read(victim_ + "/a.ini"), "secret=root only\n");
    EXPECT_EQ(VictimNames(), std::set<std::string>{"a.ini"});
    const std::string now = Read(path);
    EXPECT_EQ(now.find("secret"), std::string::npos) << now;
    if (c.moment == Moment::AtTheIdentityCheck) {
      EXPECT_EQ(error, std::nullopt);
    }
    if (!error) {
      EXPECT_EQ(now, read.bytes + "key=new\n");
    }
    Write(path, "stale=old\n");
  }
}

// ---------------------------------------------------------------------------------------------
// Access lists and extended attributes stay with the file; a folder's default list does not
// widen access to a file that had none.

std::string AccessListOf(const std::string& path) {
  acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "";
  char* text = ::acl_to_any_text(acl, nullptr, ',', 0);
  std::string result = text != nullptr ? text : "";
  ::acl_free(text);
  ::acl_free(acl);
  return result;
}
bool SetAccessList(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t acl = ::acl_from_text(text);
  bool set = acl != nullptr && ::acl_set_file(path.c_str(), type, acl) == 0;
  if (acl != nullptr) ::acl_free(acl);
  return set;
}

TEST_P(ReplaceFileTest, TheAccessListAndExtendedAttributesStay) {
  std::string path = dir_.File("a.ini");
  Write(path, "stale=old\n");
  ::chmod(path.c_str(), 0660);
  const char* list = "user::rw-,user:2003:rw-,group::---,mask::rw-,other::---";
  if (!SetAccessList(path, list)) GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
  ASSERT_EQ(::setxattr(path.c_str(), "user.origin", "unit 1", 6, 0), 0);
  const std::string before = AccessListOf(path);
  EXPECT_EQ(ReplaceFile(path, Produces("key=new\n")), std::nullopt);
  EXPECT_EQ(Read(path), "key=new\n");
  EXPECT_EQ(AccessListOf(path), before);
  char value[16] = {};
  EXPECT_EQ(::getxattr(path.c_str(), "user.origin", value, sizeof value), 6);
  EXPECT_STREQ(value, "unit 1");
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"a.ini"});
}

TEST_P(ReplaceFileTest, AFoldersDefaultAccessListDoesNotWidenAccess) {
  std::string path = dir_.File("a.ini");
  Write(path, "stale=old\n");
  ::chmod(path.c_str(), 0600);
  if (!SetAccessList(dir_.File(""), "user::rwx,user:2004:rw-,group::r-x,mask::rwx,other::r-x",
                     ACL_TYPE_DEFAULT))
    GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
  const std::string before = AccessListOf(path);
  EXPECT_EQ(ReplaceFile(path, Produces("key=new\n")), std::nullopt);
  EXPECT_EQ(AccessListOf(path), before);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// ---------------------------------------------------------------------------------------------
// A file system that keeps no permissions (FAT through FUSE answers ENOSYS to a change of mode,
// the kernel's FAT EPERM): there are none to keep, and files are still written.

TEST_P(ReplaceFileTest, AFileSystemWithoutPermissionsIsWritten) {
  for (int error : {ENOSYS, EPERM}) {
    SCOPED_TRACE(std::strerror(error));
    posix::FailChangesOfModeForTesting(error);
    std::string existing = dir_.File("a.ini");
    Write(existing, "stale=old\n");
    ::chmod(existing.c_str(), 0600);
    auto replaced = ReplaceFile(existing, Produces("key=new\n"));
    auto created = ReplaceFile(dir_.File("new.ini"), Produces("key=new\n"));
    posix::FailChangesOfModeForTesting(0);
    EXPECT_EQ(replaced, std::nullopt);
    EXPECT_EQ(created, std::nullopt);
    EXPECT_EQ(Read(existing), "key=new\n");
    EXPECT_EQ(Read(dir_.File("new.ini")), "key=new\n");
    ::unlink(dir_.File("new.ini").c_str());
  }
}

// A FAT image mounted through FUSE (fusefat) for the life of the object; `skipped` says why
// there is none (no root, no /dev/fuse, no fusefat or mkfs.vfat).
class FuseFatMount {
 public:
  FuseFatMount() {
    if (::geteuid() != 0) {
      skipped = "needs root, to mount";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      skipped = "no /dev/fuse here";
      return;
    }
    const std::string image = folder_.File("fat.img");
    point_ = folder_.File("mnt");
    ::mkdir(point_.c_str(), 0755);
    const std::string make = fmt::format(
        "truncate -s 8M {0} && mkfs.vfat {0} >/dev/null 2>&1 && fusefat -o rw+ {0} {1} >/dev/null",
        image, point_);
    if (std::system(make.c_str()) != 0) {
      skipped = "no FAT image could be mounted through FUSE (packages fusefat and dosfstools)";
      return;
    }
    mounted_ = true;
  }
  ~FuseFatMount() {
    if (mounted_) std::system(fmt::format("umount {}", point_).c_str());
  }
  FuseFatMount(const FuseFatMount&) = delete;
  FuseFatMount& operator=(const FuseFatMount&) = delete;
  std::string File(const std::string& name) const { return point_ + "/" + name; }

  std::string skipped;

 private:
  Folder folder_;
  std::string point_;
  bool mounted_ = false;
};

// The real thing: FAT through FUSE, new files (both kinds of access) and an update.
TEST(ReplaceFile, FatThroughFuseIsWritten) {
  FuseFatMount fat;
  if (!fat.skipped.empty()) GTEST_SKIP() << fat.skipped;
  for (FileAccess access : {FileAccess::Normal, FileAccess::OwnerOnly}) {
    const std::string path = fat.File(access == FileAccess::Normal ? "UNIT.INI" : "_VD.INI");
    EXPECT_EQ(ReplaceFile(path, Produces("key=first\n"), access), std::nullopt);
    EXPECT_EQ(Read(path), "key=first\n");
    EXPECT_EQ(ReplaceFile(path, Produces("key=second\n"), access), std::nullopt);
    EXPECT_EQ(Read(path), "key=second\n");
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(fat.File("")))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names.size(), 2u);
}

// A group member's update is made in place (the member may not give a new file the owner); the
// member may not change the mode either, so the system decides which special bits go: the
// set-user-ID bit always, set-group-ID when the group may execute the file; the sticky bit stays.
TEST(ReplaceFile, AGroupMembersUpdateKeepsWhatTheSystemKeepsOfTheSpecialBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  const struct { mode_t before, after; } cases[] = {{07660, 03660}, {07670, 01670}, {03660, 03660}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    Folder dir;
    ::chmod(dir.File("").c_str(), 0777);
    std::string path = dir.File("a.ini");
    Write(path, "stale=old\n");
    ASSERT_EQ(::chown(path.c_str(), 2004, 3000), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    EXPECT_EQ(
        AsUser(2003, {3000}, [&] { return ReplaceFile(path, Produces("key=new\n")) ? 1 : 0; }), 0);
    EXPECT_EQ(Read(path), "key=new\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(st.st_uid, 2004u);
    EXPECT_EQ(st.st_gid, 3000u);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"a.ini"});
  }
}

// A link of root's on the way (a home folder moved elsewhere by the administrator) is the
// system's own: a user's run follows it to the user's folder.
TEST(ReplaceFile, RootsLinkToAUsersFolderIsFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  Folder dir;
  ::chmod(dir.File("").c_str(), 0755);
  ASSERT_EQ(::mkdir(dir.File("data").c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.File("data").c_str(), 2003, 2003), 0);
  ASSERT_EQ(::symlink(dir.File("data").c_str(), dir.File("home").c_str()), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(2003) != 0 || ::setuid(2003) != 0) ::_exit(2);
    ::_exit(ReplaceFile(dir.File("home/a.ini"), Produces("key=new\n")) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Read(dir.File("data/a.ini")), "key=new\n");
}

TEST(ReadWholeFile, SaysThatAFifoIsNotARegularFile) {
  Folder dir;
  ::mkfifo(dir.File("fifo").c_str(), 0644);
  auto read = ReadWholeFile(dir.File("fifo"));
  EXPECT_EQ(read.status, ReadStatus::Failed);
  EXPECT_EQ(read.error, "not a regular file");
}

// Rollback records as another local user meets them. Users 2001 (the file's owner), 2002 (in the
// file's group 3000) and 2003 (neither); root-only, as owners are set.

// What an update in place leaves beside `path` when a kill cuts it short: the old content and
// a mark naming the file (`length` as the mark gives it; the content's own by default).
std::string RecordOf(const std::string& path, const std::string& content,
                     std::optional<std::uint64_t> length = std::nullopt) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no file " + path);
  RollbackMark mark{};
  std::memcpy(mark.text, kRollbackMarkText, sizeof mark.text);
  mark.device = st.st_dev;
  mark.inode = st.st_ino;
  mark.length = length.value_or(content.size());
  return content + std::string(reinterpret_cast<const char*>(&mark), sizeof mark);
}

void PlantAs(const std::string& path, const std::string& bytes, uid_t owner, mode_t mode) {
  Write(path, bytes);
  if (::chown(path.c_str(), owner, owner) != 0 || ::chmod(path.c_str(), mode) != 0)
    throw std::runtime_error("cannot plant " + path);
}

class RollbackRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to own files as other users";
    // The test's users are not in the system's user list: their groups are given here.
    posix::UseGroupsOfUserForTesting([](uid_t user) {
      return user >= 2001 && user <= 2002 ? std::vector<gid_t>{user, 3000} : std::vector<gid_t>{};
    });
    // A shared folder like /tmp: everyone may create files, only owners remove them.
    ASSERT_EQ(::chmod(dir_.File("").c_str(), 01777), 0);
    path_ = dir_.File("a.ini");
    Write(path_, "[Unit]\nkey=torn");
    ASSERT_EQ(::chown(path_.c_str(), 2001, 3000), 0);
  }
  void TearDown() override { posix::UseGroupsOfUserForTesting(nullptr); }
  Folder dir_;
  std::string path_;
};

// Nothing another user could have made is taken for a record: of a user who may not write the
// file, with a second link, through a link, or of another size than its mark says. Each is left
// as it is, and the owner's file is read as it stands.
TEST_F(RollbackRecords, WhatAnotherUserCouldHaveMadeIsNoRecord) {
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  const std::string planted = "[Options]\nMailServer=mail.attacker.example\n";
  const struct {
    const char* name;
    std::function<void(const std::string& record)> plant;
  } cases[] = {
      {"of a user who may not write the file",
       [&](const std::string& record) { PlantAs(record, RecordOf(path_, planted), 2002, 0644); }},
      {"with a second link",
       [&](const std::string& record) {
         PlantAs(record, RecordOf(path_, planted), 2001, 0600);
         ASSERT_EQ(::link(record.c_str(), dir_.File("second").c_str()), 0);
       }},
      {"a link to a record",
       [&](const std::string& record) {
         PlantAs(dir_.File("elsewhere"), RecordOf(path_, planted), 2001, 0600);
         ASSERT_EQ(::symlink(dir_.File("elsewhere").c_str(), record.c_str()), 0);
       }},
      {"longer than its mark says",
       [&](const std::string& record) {
         PlantAs(record, RecordOf(path_, planted, planted.size() - 1), 2001, 0600);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"~", ".~3~"}) {
      const std::string record = path_ + suffix;
      c.plant(record);
      const std::string before = Read(record);
      ReadResult read = ReadWholeFile(path_);
      EXPECT_EQ(read.status, ReadStatus::Ok) << read.error;
      EXPECT_EQ(read.bytes, "[Unit]\nkey=torn");
      EXPECT_EQ(Read(record), before);
      // Our own record, if one is made, takes a free name.
      ASSERT_EQ(::link(path_.c_str(), dir_.File("upload.ini").c_str()), 0);
      EXPECT_EQ(ReplaceFile(path_, Produces("key=new\n")), std::nullopt);
      EXPECT_EQ(Read(dir_.File("upload.ini")), "key=new\n");
      EXPECT_EQ(Read(record), before);
      for (const char* name : {"upload.ini", "second", "elsewhere"})
        ::unlink(dir_.File(name).c_str());
      ::unlink(record.c_str());
      Write(path_, "[Unit]\nkey=torn");
    }
  }
}

// A record of a user who may write the file (a member of its group) is believed, wherever its
// number lies: the owner's run puts the old content back, in a folder where it may remove it.
TEST_F(RollbackRecords, AGroupMembersRecordIsFoundPastGapsAndApplied) {
  ASSERT_EQ(::chmod(dir_.File("").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0664), 0);
  Write(path_ + "~", "an editor's backup\n");
  PlantAs(path_ + ".~2~", RecordOf(path_, "key=old\n"), 2002, 0664);
  ASSERT_EQ(AsUser(2001, {3000}, [&] { return ReadWholeFile(path_).bytes == "key=old\n" ? 0 : 1; }),
            0);
  EXPECT_EQ(Read(path_), "key=old\n");
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"a.ini", "a.ini~"}));
}

// A record this run may not remove (another user's in a shared folder) or not read is not
// applied (it would be applied again at every run): the file is refused, naming the record and
// its owner, and both stay as they are.
TEST_F(RollbackRecords, ARecordThisRunCannotRemoveOrReadRefusesTheFile) {
  ASSERT_EQ(::chmod(path_.c_str(), 0664), 0);
  const std::string record = path_ + "~";
  for (mode_t record_mode : {0664, 0600}) {
    SCOPED_TRACE(record_mode);
    PlantAs(record, RecordOf(path_, "key=old\n"), 2002, record_mode);
    const std::string expected = fmt::format(
        "the record of its earlier content, {} (owned by user 2002), cannot be {} by this user",
        record, record_mode == 0600 ? "read" : "removed");
    ASSERT_EQ(AsUser(2001, {3000},
                     [&] {
                       ReadResult read = ReadWholeFile(path_);
                       auto replaced = ReplaceFile(path_, Produces("key=new\n"));
                       return read.status == ReadStatus::Failed &&
                                      read.error.find(expected) != std::string::npos && replaced &&
                                      replaced->find(expected) != std::string::npos
                                  ? 0
                                  : 1;
                     }),
              0);
    EXPECT_EQ(Read(path_), "[Unit]\nkey=torn");
    EXPECT_EQ(Read(record), RecordOf(path_, "key=old\n"));
  }
}

// A group member's update in place killed half-way leaves a record that the file's owner can
// read and apply: it has the file's group and permission bits.
TEST_F(RollbackRecords, AGroupMembersRecordIsReadableByTheOwner) {
  ASSERT_EQ(::chmod(dir_.File("").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0664), 0);
  Write(path_, "key=old\n" + std::string(100000, '#'));
  const std::string old_content = Read(path_);
  ASSERT_EQ(AsUser(2002, {3000},
                   [&] {
                     StoppedWriter writer(path_, std::string(200000, 'n'), false);
                     if (!writer.Stopped()) return 1;
                     ::kill(writer.pid(), SIGKILL);
                     writer.Wait();
                     return 0;
                   }),
            0);
  struct stat record {};
  ASSERT_EQ(::stat((path_ + "~").c_str(), &record), 0) << "no record left by the kill";
  EXPECT_EQ(record.st_gid, 3000u);
  EXPECT_EQ(record.st_mode & 0777, 0664u);
  ASSERT_NE(Read(path_), old_content);
  ASSERT_EQ(AsUser(2001, {}, [&] { return ReadWholeFile(path_).bytes == old_content ? 0 : 1; }), 0);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"a.ini"});
}

// Another program saves the file in place while the record is written: its save wins, the
// record goes, and the caller is told to redo its update on what was saved.
TEST_P(ReplaceFileTest, ASaveWhileTheRecordIsWrittenWins) {
  const std::string path = dir_.File("a.ini");
  Write(path, "key=old\n");
  ASSERT_EQ(::link(path.c_str(), dir_.File("upload.ini").c_str()), 0);
  const ReadResult read = ReadWholeFile(path);
  int checks = 0;
  testing::ScopedBeforeIdentityCheck save([&] {
    if (++checks == 2) std::ofstream(path, std::ios::app) << "saved=by the editor\n";
  });
  EXPECT_THROW(ReplaceFile(path, Produces("key=new\n"), FileAccess::Normal, read.identity),
               FileChangedError);
  EXPECT_EQ(Read(dir_.File("upload.ini")), "key=old\nsaved=by the editor\n");
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"a.ini", "upload.ini"}));
}

// A new file gets what the folder gives a file made in it: its default access list (here
// nothing for the group and others, read and write for user 2003), or the mode less the umask;
// no mode worked out by hand (which a file system that keeps no modes refuses).
TEST_P(ReplaceFileTest, ANewFileGetsWhatTheFolderGives) {
  const std::string folder = dir_.File("shared");
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  acl_t defaults = ::acl_from_text("u::rwx,g::---,o::---,u:2003:rw-,m::rw-");
  ASSERT_NE(defaults, nullptr);
  const int set = ::acl_set_file(folder.c_str(), ACL_TYPE_DEFAULT, defaults);
  ::acl_free(defaults);
  if (set != 0) GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
  const int made = ::open((folder + "/touched").c_str(), O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(made, 0);
  ::close(made);
  EXPECT_EQ(ReplaceFile(folder + "/new.ini", Produces("key=new\n")), std::nullopt);
  struct stat touched {
  }, created{};
  ASSERT_EQ(::stat((folder + "/touched").c_str(), &touched), 0);
  ASSERT_EQ(::stat((folder + "/new.ini").c_str(), &created), 0);
  EXPECT_EQ(created.st_mode & 07777, touched.st_mode & 07777);
  EXPECT_EQ(created.st_mode & 0077, 0060u);
  acl_t list = ::acl_get_file((folder + "/new.ini").c_str(), ACL_TYPE_ACCESS);
  char* text = ::acl_to_any_text(list, nullptr, ',', TEXT_ABBREVIATE);
  EXPECT_NE(std::string(text).find("u:2003:rw-"), std::string::npos) << text;
  ::acl_free(text);
  ::acl_free(list);
}

}  // namespace
}  // namespace migratus::platform
