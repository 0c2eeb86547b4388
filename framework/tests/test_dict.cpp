/*
 * Exercises the dictionary on real files: parsing, typed reads, setting, and saving over files,
 * links and other users' files. Each test runs in a fresh temporary directory, writes its input
 * there, loads it into dict_ and compares either the whole content through all() or the bytes on
 * disk through read(). Log lines are checked by calling logToConsole() and then capturing stderr
 * around the call under test. The ownership tests depend on the effective user and skip what only
 * root can set up.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "hvxAsfDict.h"
#include "test_support.h"

namespace {
// The private directory lets tests count its entries to find leftover temporary files. A
// dictionary left in dict_ is freed by TearDown, even when an assertion ends the test early.
class DictFile : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X characters in place, so the template must be a writable array. No
        // file exists at path_ until a test writes one.
        char tmpl[] = "/tmp/hvxdictXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        path_ = dir_ + "/vemDefaults";
    }
    void TearDown() override
    {
        // A test that frees dict_ itself must set it back to null, or it would be freed a second
        // time here.
        if (dict_)
            hvxAsfDictFree(dict_);
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0)
            ADD_FAILURE() << "cleanup";
    }
    void write(const std::string &text)
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the next call opens the file.
        std::ofstream(path_, std::ios::binary) << text;
    }
    std::string read()
    {
        std::ifstream f(path_, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Copies every entry into a map, so the result no longer depends on bucket order and outlives
    // the dictionary. Tests use this to compare the content before a save with that after a
    // reload.
    std::map<std::string, std::string> all()
    {
        std::map<std::string, std::string> m;
        tHvxAsfHashTable *t;
        EXPECT_EQ(0, hvxAsfDictGetHashTable(dict_, &t));
        tHvxAsfHashIterator it{};
        hvxAsfHashTableGetIterator(t, &it);
        for (uint32_t i = 0; i < it.count; i++) {
            auto *e = static_cast<tHvxAsfDictEntry *>(it.values[i]);
            m[e->key] = e->value;
        }
        free(it.values);
        return m;
    }
    std::string dir_, path_;
    tHvxAsfDict *dict_ = nullptr;
};
} // namespace

TEST_F(DictFile, LineRules)
{
    // "#b=2" is a comment, "c=" has no value and "d" no equals sign, so none gives an entry.
    // "e=x=y" splits at the first sign. The indented "#f" is a key, since only a # in the first
    // column starts a comment. The blank value of g is kept as it stands, while the spaces and the
    // carriage return around h's value are trimmed.
    write("a = 1\n#b=2\nc=\nd\ne=x=y\n  #f = 3 \n\tg\t=\t \n h =  spaced value \r\n");
    ASSERT_EQ(0, hvxAsfDictCreate(path_.c_str(), &dict_));
    std::map<std::string, std::string> expect{
        {"a", "1"}, {"e", "x=y"}, {"#f", "3"}, {"g", "\t "}, {"h", "spaced value"}};
    EXPECT_EQ(expect, all());
}

TEST_F(DictFile, OverLongLineIsSkippedWholeAndNamed)
{
    // A line is read with a limit of 128 characters. Reading a longer one in
    // pieces would turn the tail of a long comment into a live setting.
    logToConsole();
    // 128 characters followed by a mapping of 22: cut into pieces of 128, the second piece would
    // read as openAccessEnabled=true.
    std::string comment = "#" + std::string(127, '-') + "openAccessEnabled=true";
    std::string longMapping = "k2=" + std::string(197, 'w');
    std::string exact = "k1=" + std::string(125, 'v'); // 128 characters: a line like any other
    std::string lastExact = "k4=" + std::string(125, 'z'); // at the end of the file, no newline
    write(exact + "\n" + comment + "\nk3=after\n" + longMapping + "\n" + std::string(300, 'x') + lastExact);
    StderrCapture cap;
    ASSERT_EQ(0, hvxAsfDictCreate(path_.c_str(), &dict_));
    std::map<std::string, std::string> expect{{"k1", std::string(125, 'v')}, {"k3", "after"}};
    EXPECT_EQ(expect, all());
    std::string log = cap.text();
    // Skipped lines still count, so the numbers in the log are those of the file.
    for (int line : {2, 4, 5})
        EXPECT_NE(std::string::npos,
                  log.find("Dictionary file " + path_ + " line " + std::to_string(line) +
                           " is longer than 128 characters: skipped"))
            << line << "\n" << log;
    EXPECT_EQ(std::string::npos, log.find(" line 1 is longer")) << log;
    EXPECT_EQ(std::string::npos, log.find(" line 3 is longer")) << log;

    // The same from a buffer.
    tHvxAsfDict *mem = nullptr;
    // This loads the same file, so its warnings are logged before cap2 starts and cap2 sees only
    // those of the buffer. Line numbers begin at 1 again there, under the name "conf".
    ASSERT_EQ(0, hvxAsfDictCreate(path_.c_str(), &mem));
    std::string text = comment + "\n" + lastExact;
    StderrCapture cap2;
    ASSERT_EQ(0, hvxAsfDictParseBuffer(mem, "conf", text.c_str(), text.size()));
    const char *v = nullptr;
    EXPECT_EQ(-1, hvxAsfDictGetString(mem, "openAccessEnabled", &v, nullptr));
    EXPECT_EQ(125, hvxAsfDictGetString(mem, "k4", &v, nullptr));
    EXPECT_NE(std::string::npos, cap2.text().find("Dictionary file conf line 1 is longer than 128 characters: skipped"));
    hvxAsfDictFree(mem);
}

TEST_F(DictFile, DuplicateKeyLaterWinsAndIsLogged)
{
    logToConsole();
    write("ssid=one\nssid=two\n");
    StderrCapture cap;
    ASSERT_EQ(0, hvxAsfDictCreate(path_.c_str(), &dict_));
    const char *v;
    // A successful string read returns the length of the value, here 3 for "two".
    EXPECT_EQ(3, hvxAsfDictGetString(dict_, "ssid", &v, nullptr));
    EXPECT_STREQ("two", v);
    EXPECT_NE(std::string::npos,
              cap.text().find("hvxAsfDictCreate: Dictionary file " + path_ +
                              " has duplicate mappings for ssid. Overriding one with two."));
}

TEST_F(DictFile, TypedReads)
{
    // "12abc" reads as 12, since the number ends at the first character that is no digit. Booleans
    // are case-sensitive: TRUE is refused.
    write("n=12abc\nneg= -7\nt=true\nT=TRUE\nq=\"abc\"\nu=abc\nlone=\"\n");
    ASSERT_EQ(0, hvxAsfDictCreate(path_.c_str(), &dict_));
    int i;
    EXPECT_EQ(0, hvxAsfDictGetInt(dict_, "n", &i, 5));
    EXPECT_EQ(12, i);
    EXPECT_EQ(0, hvxAsfDictGetInt(dict_, "neg", &i, 5));
    EXPECT_EQ(-7, i);
    // A failed read still stores the default, so the caller has a usable value whatever the return
    // code.
    EXPECT_EQ(-1, hvxAsfDictGetInt(dict_, "absent", &i, 5));
    EXPECT_EQ(5, i);
    EXPECT_EQ(0, hvxAsfDictGetBool(dict_, "t", &i, 0));
    EXPECT_EQ(1, i);
    EXPECT_EQ(-1, hvxAsfDictGetBool(dict_, "T", &i, 0));
    EXPECT_EQ(0, i);
    const char *s = nullptr;
    // The quotes are stripped in the stored value itself, so a delimited read works once per
    // entry; the next one finds no closing quote and returns -3.
    EXPECT_EQ(3, hvxAsfDictGetDelimitedString(dict_, "q", &s, nullptr));
    EXPECT_STREQ("abc", s);
    EXPECT_EQ(-3, hvxAsfDictGetDelimitedString(dict_, "q", &s, nullptr)); // closing quote consumed
    EXPECT_EQ(-3, hvxAsfDictGetDelimitedString(dict_, "u", &s, nullptr));
    // A single quote mark must not serve as both the opening and the closing one.
    EXPECT_EQ(-3, hvxAsfDictGetDelimitedString(dict_, "lone", &s, nullptr));
    // With a default, an absent key returns the default's length, 3 for "def"; with a null default
    // it returns -1.
    EXPECT_EQ(3, hvxAsfDictGetDelimitedString(dict_, "absent", &s, "def"));
    EXPECT_STREQ("def", s);
    EXPECT_EQ(-1, hvxAsfDictGetString(dict_, "absent", &s, nullptr));
    EXPECT_EQ(-4, hvxAsfDictGetString(nullptr, "n", &s, nullptr));
}

TEST_F(DictFile, SetLimitsAndRoundTrip)
{
    write("");
    ASSERT_EQ(0, hvxAsfDictCreate(path_.c_str(), &dict_));
    // Key, equals sign and value together may reach 127 characters: 100 + 1 + 27 = 128 is refused,
    // 100 + 1 + 26 = 127 is taken. The delimited form also counts its two quotes, so "d" allows 1
    // + 1 + 2 + 123 = 127.
    std::string key(100, 'k');
    EXPECT_EQ(-3, hvxAsfDictSetString(dict_, key.c_str(), std::string(27, 'v').c_str()));
    EXPECT_EQ(0, hvxAsfDictSetString(dict_, key.c_str(), std::string(26, 'v').c_str()));
    EXPECT_EQ(-3, hvxAsfDictSetDelimitedString(dict_, "d", std::string(124, 'x').c_str()));
    EXPECT_EQ(0, hvxAsfDictSetDelimitedString(dict_, "d", std::string(123, 'x').c_str()));
    EXPECT_EQ(0, hvxAsfDictSetString(dict_, "radio0.channel", "6"));
    EXPECT_EQ(0, hvxAsfDictSetString(dict_, "radio0.channel", "11"));
    EXPECT_EQ(0, hvxAsfDictSetDelimitedString(dict_, "ssid", "my net"));
    EXPECT_EQ(0, hvxAsfDictSetString(dict_, "gone", "x"));
    // A null value removes the key; removing it again returns -1, as there is nothing left to
    // remove.
    EXPECT_EQ(0, hvxAsfDictSetString(dict_, "gone", nullptr));
    EXPECT_EQ(-1, hvxAsfDictSetString(dict_, "gone", nullptr));
    auto before = all();
    ASSERT_EQ(0, hvxAsfDictSave(dict_, path_.c_str()));
    hvxAsfDictFree(dict_);
    dict_ = nullptr;
    ASSERT_EQ(0, hvxAsfDictCreate(path_.c_str(), &dict_));
    // Must come before the delimited read below, which changes the stored ssid and would make the
    // maps differ.
    EXPECT_EQ(before, all());
    const char *s;
    EXPECT_EQ(6, hvxAsfDictGetDelimitedString(dict_, "ssid", &s, nullptr));
    EXPECT_STREQ("my net", s);
    // Only key=value lines, nothing else.
    std::string text = read();
    EXPECT_NE(std::string::npos, text.find("radio0.channel=11\n"));
    EXPECT_NE(std::string::npos, text.find("ssid=\"my net\"\n"));
    EXPECT_EQ(std::string::npos, text.find("gone"));
}

TEST_F(DictFile, FailedSaveLeavesTheOldFileWhole)
{
    write("old=1\n");
    ASSERT_EQ(0, hvxAsfDictCreate(path_.c_str(), &dict_));
    // 200 lines of at least 21 bytes make over 4000 bytes, far past the 100-byte limit set below.
    for (int i = 0; i < 200; i++)
        hvxAsfDictSetString(dict_, ("key" + std::to_string(i)).c_str(), "some value text");
    // A file-size limit makes the writes fail part-way, as a full disk would.
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test
    // process.
    rlimit old{}, small{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privilege.
    small = old;
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    int rc = hvxAsfDictSave(dict_, path_.c_str());
    // Lifted before the checks, whose own output may go to a file that is already past 100 bytes.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(-1, rc);
    EXPECT_EQ("old=1\n", read());
    // ls -A also lists dot files, so a hidden temporary file would be counted. The one entry
    // expected is the old file.
    std::string cmd = "test $(ls -A '" + dir_ + "' | wc -l) -eq 1";
    EXPECT_EQ(0, std::system(cmd.c_str())) << "temporary file left behind";
    EXPECT_EQ(-1, hvxAsfDictSave(dict_, (dir_ + "/missing/dir/file").c_str()));
}

TEST_F(DictFile, MissingFileAndArguments)
{
    logToConsole();
    StderrCapture cap;
    EXPECT_EQ(-1, hvxAsfDictCreate((dir_ + "/none").c_str(), &dict_));
    EXPECT_NE(std::string::npos, cap.text().find("Could not open dictionary file " + dir_ +
                                                 "/none: No such file or directory"));
    // A missing path gives -3, a missing dictionary -4; callers can tell the two apart.
    EXPECT_EQ(-3, hvxAsfDictCreate(nullptr, &dict_));
    EXPECT_EQ(-4, hvxAsfDictFree(nullptr));
    EXPECT_EQ(-4, hvxAsfDictSave(nullptr, path_.c_str()));
    char sp[] = " \t ";
    // An all-blank string comes back unchanged, at the same address, which matches the blank value
    // kept for g in LineRules.
    EXPECT_EQ(sp, trimWhiteSpace(sp));
    char t[] = "  x y \n";
    EXPECT_STREQ("x y", trimWhiteSpace(t));
}

TEST_F(DictFile, SaveThroughASymbolicLinkWritesTheTarget)
{
    // The configuration often lives elsewhere with a link at the fixed path:
    // the link stays and the file it names gets the new content.
    ASSERT_EQ(0, mkdir((dir_ + "/real").c_str(), 0755));
    std::string target = dir_ + "/real/vemDefaults";
    std::ofstream(target) << "old=1\n";
    // A relative target resolves against the link's directory, not the working directory, so the
    // save has to resolve it that way too.
    ASSERT_EQ(0, symlink("real/vemDefaults", path_.c_str())); // relative, as links usually are
    ASSERT_EQ(0, hvxAsfDictCreate(path_.c_str(), &dict_));
    ASSERT_EQ(0, hvxAsfDictSetString(dict_, "old", "2"));
    ASSERT_EQ(0, hvxAsfDictSave(dict_, path_.c_str()));
    struct stat st;
    // lstat looks at the link itself; stat would follow it and could not show that a plain file
    // had replaced it.
    ASSERT_EQ(0, lstat(path_.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::ifstream f(target);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ("old=2\n", s.str());
    // Nothing is left beside the link.
    std::string cmd = "test $(ls -A '" + dir_ + "' | wc -l) -eq 2 && test $(ls -A '" + dir_ + "/real' | wc -l) -eq 1";
    // Two entries are the link and real/, one is the target: a temporary file left in either
    // directory fails the count.
    EXPECT_EQ(0, std::system(cmd.c_str()));
}

// A plain save keeps the old file's mode, a save with a mode gives that
// mode; the old file's owner and group stay when the owner is root or the
// writer. Another user's file becomes the writer's: given back to them, it
// would hand them what was written (root's tests give it another owner).
TEST_F(DictFile, SaveKeepsOrGivesTheModeAndKeepsOnlyRootsOrTheWritersOwner)
{
    const bool root = geteuid() == 0;
    const uid_t me = geteuid();
    // Root uses a group other than its own, so that a kept group can be told from one newly given.
    // Another user may not be able to set a foreign group and uses its own.
    const gid_t myGroup = getegid(), otherGroup = root ? 65534 : getegid();
    std::ofstream(dir_ + "/seed") << "a=1\n";
    ASSERT_EQ(0, hvxAsfDictCreate((dir_ + "/seed").c_str(), &dict_));
    const struct {
        const char *name;
        // When false, no file is there before the save, and uid and gid are not applied to any.
        bool old;
        uid_t uid; // the old file's owner and group
        gid_t gid;
        // -1 selects hvxAsfDictSave; another value is passed to hvxAsfDictSaveMode.
        int mode;
        unsigned after;
        uid_t afterUid;
        gid_t afterGid;
    } rows[] = {
        {"mode kept, the writer's own file", true, me, otherGroup, -1, 0640, me, otherGroup},
        {"mode given, the writer's own file", true, me, otherGroup, 0600, 0600, me, otherGroup},
        {"mode given to a new file", false, 0, 0, 0600, 0600, me, myGroup},
        {"mode kept, another user's file", true, 65534, 65534, -1, 0640, me, myGroup},
        {"mode given, another user's file", true, 65534, 65534, 0600, 0600, me, myGroup},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.uid != me && !root)
            continue; // only root gives a file to another user
        // Without this, the owner and mode left by the previous row would carry over into this
        // one.
        unlink(path_.c_str());
        if (row.old) {
            write("old=1\n");
            // The mode is set explicitly because the one given at creation depends on the umask.
            ASSERT_EQ(0, chmod(path_.c_str(), 0640));
            ASSERT_EQ(0, chown(path_.c_str(), row.uid, row.gid));
        }
        ASSERT_EQ(0, row.mode == -1 ? hvxAsfDictSave(dict_, path_.c_str())
                                    : hvxAsfDictSaveMode(dict_, path_.c_str(), row.mode));
        struct stat st;
        ASSERT_EQ(0, stat(path_.c_str(), &st));
        // The mask removes the file type bits and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(row.after, st.st_mode & 07777);
        EXPECT_EQ(row.afterUid, st.st_uid);
        EXPECT_EQ(row.afterGid, st.st_gid);
        EXPECT_EQ("a=1\n", read());
    }
}

// A link that another user made in a directory open to everyone and sticky
// (as /tmp) is not followed, as open() does not follow it where links are
// protected: the save fails and the file it names stays as it was. Root's
// link there, or another user's in a directory that is theirs, is followed.
TEST_F(DictFile, SaveThroughAnotherUsersLinkInAStickyDirectoryIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root makes a link of another user's";
    std::ofstream(dir_ + "/seed") << "a=1\n";
    ASSERT_EQ(0, hvxAsfDictCreate((dir_ + "/seed").c_str(), &dict_));
    const std::string shared = dir_ + "/shared", own = dir_ + "/own", victim = dir_ + "/victim";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0755));
    // mkdir's mode is cut by the umask, so the sticky, world-writable mode needs a chmod of its
    // own.
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    ASSERT_EQ(0, mkdir(own.c_str(), 0755));
    ASSERT_EQ(0, chown(own.c_str(), 65534, 65534));
    ASSERT_EQ(0, chmod(own.c_str(), 01777));
    const struct {
        const char *name;
        std::string dir;
        uid_t linkOwner;
        bool followed;
    } rows[] = {
        {"another user's link in a sticky directory", shared, 65534, false},
        {"root's link in a sticky directory", shared, 0, true},
        {"another user's link in a sticky directory of theirs", own, 65534, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string link = row.dir + "/conf";
        unlink(path_.c_str());
        unlink(link.c_str());
        // Written afresh for each row, since a followed save has replaced its content.
        std::ofstream(victim) << "root=1\n";
        ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
        // lchown changes the owner of the link itself; chown would follow it and give away the
        // victim file.
        ASSERT_EQ(0, lchown(link.c_str(), row.linkOwner, row.linkOwner));
        // The save starts at root's link in the private directory and meets the tested link only
        // as the second hop, so each hop must be judged, not just the first.
        ASSERT_EQ(0, symlink(link.c_str(), path_.c_str()));
        logToConsole();
        StderrCapture cap;
        EXPECT_EQ(row.followed ? 0 : -1, hvxAsfDictSave(dict_, path_.c_str()));
        std::ifstream f(victim);
        std::stringstream text;
        text << f.rdbuf();
        EXPECT_EQ(row.followed ? "a=1\n" : "root=1\n", text.str());
        if (!row.followed) {
            EXPECT_NE(std::string::npos, cap.text().find("Permission denied")) << cap.text();
        }
    }
}

TEST_F(DictFile, SaveThroughALinkLoopIsRefused)
{
    // Links that never reach a file: the save fails, as writing through them
    // would, instead of turning the last link into a file.
    std::ofstream(dir_ + "/seed") << "a=1\n";
    ASSERT_EQ(0, hvxAsfDictCreate((dir_ + "/seed").c_str(), &dict_));
    const std::string other = dir_ + "/other";
    // "vemDefaults" makes path_ point to itself; "other" makes path_ and other point to each
    // other.
    for (const char *loop : {"vemDefaults", "other"}) { // itself, or through one more link
        SCOPED_TRACE(loop);
        unlink(path_.c_str());
        unlink(other.c_str());
        ASSERT_EQ(0, symlink(loop, path_.c_str()));
        ASSERT_EQ(0, symlink("vemDefaults", other.c_str()));
        logToConsole();
        StderrCapture cap;
        EXPECT_EQ(-1, hvxAsfDictSave(dict_, path_.c_str()));
        EXPECT_NE(std::string::npos, cap.text().find("Too many levels of symbolic links")) << cap.text();
        struct stat st;
        ASSERT_EQ(0, lstat(path_.c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}
