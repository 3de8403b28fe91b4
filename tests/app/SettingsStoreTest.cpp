// SPDX-License-Identifier: GPL-3.0-or-later
#include "IsolatedTest.h"

#include "app/Error.h"
#include "app/SettingsStore.h"

#include <QDir>
#include <QFile>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>

namespace {

// Tests run as root in CI; without this, permission bits would stop nothing. Drops the
// capabilities that override them, for this test's process only.
void obeyFilePermissions()
{
    // Version 3 of the header uses two 32-bit data words, hence data[2]. Pid 0 names the caller.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    // cap / 32 picks the word and cap % 32 the bit within it; a capability numbered 35 would be
    // bit 3 of word 1. Only the effective set is cleared.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    // Writes the changed sets back; the header still carries the version that capget filled in.
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

// The message of the failure fn raised, or "" when it raised none.
QString failureOf(const std::function<void()>& fn)
{
    // Only QuilloraError is caught; any other exception escapes and fails the test.
    try {
        fn();
    } catch (const QuilloraError& e) {
        return e.message();
    }
    // A null QString, which the callers compare against when no failure is expected.
    return {};
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    // A marker instead of empty bytes, so a file that cannot be read never matches an expected
    // empty or short text.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

class SettingsStoreTest : public IsolatedTest
{
protected:
    // Writes raw text where SettingsStore looks, creating the folder first. QFile closes at the
    // end of the call, so the text is on disk before a store opens it.
    void plant(const QByteArray& text)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFile()).path()));
        QFile f(settingsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

} // namespace

TEST_F(SettingsStoreTest, WritesReadBackUnderTheirOwnNames)
{
    {
        // Kept in its own block so this store is destroyed before the second one opens. The reads
        // below must then come from the file.
        SettingsStore store;
        store.writeString("Path", "/home/Ann/My Scans, 2");
        store.writeInteger("Format", -1);
        store.writeBool("HideUI", true);
        store.writeString("Source", "Noname frontend-tester");
        // The deletion must persist too. A missing string then reads as "" without an error, as
        // the next lines check.
        store.deleteValue("Source");
    }
    SettingsStore store;
    EXPECT_EQ(store.readString("Path"), "/home/Ann/My Scans, 2");
    EXPECT_EQ(store.readInteger("Format"), -1);
    EXPECT_TRUE(store.readBool("HideUI"));
    EXPECT_FALSE(store.valueExists("Source"));
    EXPECT_EQ(store.readString("Source"), "");
    const QByteArray file = contents(settingsFile());
    // Checks the raw file text: integers are stored as plain decimal and booleans as 1.
    EXPECT_TRUE(file.contains("Format=-1") && file.contains("HideUI=1")) << file.constData();
}

TEST_F(SettingsStoreTest, TypedReadsAndTheirErrors)
{
    // One key per case below. Quoting FilePrefix keeps "x, y" one string, while the unquoted "a,
    // b" in Source is refused as a string.
    plant("[General]\n"
          "Path=/srv/Scans\n"
          "Resolution=4\n"
          "Color=2.5\n"
          "Format=abc\n"
          "Datenum=\n"
          "ADF=7\n"
          "HideUI=true\n"
          "JPEGCompression=3000000000\n"
          "Source=a, b\n"
          "FilePrefix=\"x, y\"\n"
          "Signed=-12\n"
          "Padded=\" 12\"\n"
          "Signs=\"+-12\"\n");
    SettingsStore store;
    const QString invalid = "Invalid data type for '%1'";
    // From these rows, readInteger accepts only an optional minus sign and decimal digits within
    // 32 bits. 3000000000 is refused as too large, and so are 2.5, " 12" and "+-12". readBool
    // takes 7 as true but refuses "true" and an empty value. A missing string reads "" while a
    // missing integer fails.
    const struct
    {
        const char* name;
        std::function<QString(SettingsStore&)> read;
        QString value;
        QString error;
    } cases[] = {
        {"Path", [](auto& s) { return s.readString("Path"); }, "/srv/Scans", ""},
        {"Resolution", [](auto& s) { return QString::number(s.readInteger("Resolution")); }, "4", ""},
        {"ADF", [](auto& s) { return QString::number(s.readBool("ADF")); }, "1", ""},
        {"FilePrefix", [](auto& s) { return s.readString("FilePrefix"); }, "x, y", ""},
        {"Lang", [](auto& s) { return s.readString("Lang"); }, "", ""},
        {"Color", [](auto& s) { return QString::number(s.readInteger("Color")); }, "", invalid},
        {"Format", [](auto& s) { return QString::number(s.readInteger("Format")); }, "", invalid},
        {"Datenum", [](auto& s) { return QString::number(s.readBool("Datenum")); }, "", invalid},
        {"HideUI", [](auto& s) { return QString::number(s.readBool("HideUI")); }, "", invalid},
        {"JPEGCompression", [](auto& s) { return QString::number(s.readInteger("JPEGCompression")); }, "", invalid},
        {"Source", [](auto& s) { return s.readString("Source"); }, "", invalid},
        {"TIFFCompression", [](auto& s) { return QString::number(s.readInteger("TIFFCompression")); }, "",
         "Failed to get data for '%1'"},
        {"Signed", [](auto& s) { return QString::number(s.readInteger("Signed")); }, "-12", ""},
        {"Padded", [](auto& s) { return QString::number(s.readInteger("Padded")); }, "", invalid},
        {"Signs", [](auto& s) { return QString::number(s.readInteger("Signs")); }, "", invalid},
    };
    for (const auto& c : cases) {
        QString value;
        // value is assigned only if the read returns, so it stays empty in every error row.
        const QString error = failureOf([&] { value = c.read(store); });
        // %1 becomes the key name, so the message names the key that was read.
        EXPECT_EQ(error, c.error.isEmpty() ? QString() : c.error.arg(c.name)) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST_F(SettingsStoreTest, UnreadableStoreFailsAndIsNeverRewritten)
{
    // Valid text, used only for the permission case, so nothing but the lost read permission makes
    // it fail.
    const QByteArray valid = "[General]\nPath=/srv/Scans\nResolution=4\n";
    const struct
    {
        const char* what;
        QByteArray text;
        bool unreadable;
    } cases[] = {
        {"garbage", "\x01\x02 not a settings file \xff\xfe\n", false},
        {"truncated", "[General]\nPath=/srv/Scans\n[Gen", false},
        {"unreadable", valid, true},
    };
    // Must come before the permission change, or a root process would still read the file.
    obeyFilePermissions();
    for (const auto& c : cases) {
        plant(c.text);
        if (c.unreadable) {
            // Leaves only owner write, so the file cannot be opened for reading.
            ASSERT_TRUE(QFile::setPermissions(settingsFile(), QFile::WriteOwner));
        }
        // Twice: a later access point must not take the store for an empty one.
        for (int access = 0; access < 2; ++access) {
            SettingsStore store;
            EXPECT_EQ(failureOf([&] { store.valueExists("Path"); }), "Failed to get data for 'Path'") << c.what;
            EXPECT_EQ(failureOf([&] { store.readString("Path"); }), "Failed to get data for 'Path'") << c.what;
            EXPECT_EQ(failureOf([&] { store.readInteger("Resolution"); }), "Failed to get data for 'Resolution'")
                << c.what;
            EXPECT_EQ(failureOf([&] { store.writeString("Path", "/tmp"); }), "Failed to set data for 'Path'")
                << c.what;
            // Deleting a key the text never held still fails instead of counting as done. The
            // store refuses every write once it cannot read.
            EXPECT_EQ(failureOf([&] { store.deleteValue("Source"); }), "Failed to set data for 'Source'") << c.what;
        }
        // Read permission is restored so contents() can compare the bytes. Unchanged bytes prove
        // no access rewrote the file.
        QFile::setPermissions(settingsFile(), QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_EQ(contents(settingsFile()), c.text) << c.what;
    }
}

TEST_F(SettingsStoreTest, ReadOnlyLocationRefusesWritesAndKeepsTheRest)
{
    {
        SettingsStore store;
        store.writeInteger("Resolution", 4);
        store.writeString("Path", "/srv/Scans");
    }
    const QByteArray before = contents(settingsFile());
    obeyFilePermissions();
    const QString folder = QFileInfo(settingsFile()).path();
    ASSERT_TRUE(QFile::setPermissions(settingsFile(), QFile::ReadOwner));
    // The folder keeps search permission so the file stays reachable. Without write permission on
    // the folder, no new file can be created beside it.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    {
        SettingsStore store;
        // Reading still works while writing is refused.
        EXPECT_EQ(store.readInteger("Resolution"), 4);
        EXPECT_EQ(failureOf([&] { store.writeInteger("Resolution", 7); }), "Failed to set data for 'Resolution'");
        EXPECT_EQ(failureOf([&] { store.writeBool("HideUI", true); }), "Failed to set data for 'HideUI'");
    }
    EXPECT_EQ(contents(settingsFile()), before);
    // A later access point sees what the file holds, not the refused values.
    SettingsStore store;
    EXPECT_EQ(store.readInteger("Resolution"), 4);
    EXPECT_EQ(store.readString("Path"), "/srv/Scans");
    EXPECT_FALSE(store.valueExists("HideUI"));
}

// Writing what is stored already changes nothing on disk: the file is not made anew (and
// nobody waits for the disk), for the same text, number or flag alike.
TEST_F(SettingsStoreTest, AValueStoredAlreadyIsNotWrittenAgain)
{
    {
        SettingsStore store;
        store.writeInteger("Resolution", 4);
        store.writeString("FilePrefix", "Page_");
        store.writeBool("ADF", true);
    }
    const auto inode = [&] {
        struct stat st = {};
        // The inode is 0 when stat fails. A file replaced by a new one gets a new inode, while one
        // left alone keeps it.
        return ::stat(QFile::encodeName(settingsFile()).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t before = inode();
    SettingsStore store;
    store.writeInteger("Resolution", 4);
    store.writeString("FilePrefix", "Page_");
    store.writeBool("ADF", true);
    // Rewriting equal values of each type kept the same inode, so nothing was written.
    EXPECT_EQ(inode(), before);
    store.writeInteger("Resolution", 5);
    // A changed value gets a new inode, so writes replace the file instead of editing it in place.
    EXPECT_NE(inode(), before);
    EXPECT_EQ(SettingsStore().readInteger("Resolution"), 5);
}

// A FIFO would block the read for ever, a device like /dev/zero never end it, and a folder
// holds no values: each is an unreadable store, found without reading it, and left as it is.
TEST_F(SettingsStoreTest, ASettingsFileThatIsNotARegularFileIsUnreadable)
{
    enum Kind { Fifo, Folder, Device };
    const QString path = settingsFile();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    // Each kind is planted in turn at the same settings path.
    for (Kind kind : {Fifo, Folder, Device}) {
        SCOPED_TRACE(kind);
        // Clears what the previous kind left: remove takes a file, a FIFO or a link, and rmdir
        // takes the empty folder. Each call fails harmlessly on the other kinds.
        QFile::remove(path);
        QDir().rmdir(path);
        switch (kind) {
        case Fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        case Folder:
            ASSERT_TRUE(QDir().mkdir(path));
            break;
        case Device:
            // A symbolic link to /dev/zero, so the store sees a character device at the end of the
            // link.
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
            break;
        }
        // lstat does not follow links, so for Device this records the link itself. If lstat fails,
        // st stays zeroed and the type is 0.
        const auto type = [&] {
            struct stat st{};
            ::lstat(QFile::encodeName(path).constData(), &st);
            return st.st_mode & S_IFMT;
        };
        const auto planted = type();
        SettingsStore store;
        EXPECT_EQ(failureOf([&] { store.valueExists("Lang"); }), "Failed to get data for 'Lang'");
        EXPECT_EQ(failureOf([&] { store.readString("Path"); }), "Failed to get data for 'Path'");
        EXPECT_EQ(failureOf([&] { store.writeInteger("Resolution", 4); }), "Failed to set data for 'Resolution'");
        // An unchanged entry type shows the store neither removed nor replaced what was planted.
        EXPECT_EQ(type(), planted);
    }
}
