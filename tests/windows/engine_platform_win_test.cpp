// The native engine's seam to Windows, under Wine: UTF-8 above it, wide characters below, so
// that a data folder under a Cyrillic user name works like any other.

#include "storage/files.h"
#include "storage/history.h"
#include "system/platform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

namespace voxate::engine {
namespace {

namespace fs = std::filesystem;

// Cyrillic, as in a Russian user name, and Greek, which no one ANSI code page holds with it.
const std::string kUser = "Пользователь Ёжиков Ω";

// A fresh folder under the temporary one whose name Windows' ANSI code pages cannot all spell.
class CyrillicFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps two runs at the same time apart. The name goes through utf8Path
        // because a plain narrow string would be read in the ANSI code page on Windows.
        root = fs::temp_directory_path() /
               utf8Path("voxate-" + std::to_string(::GetCurrentProcessId()) + "-" + kUser);
        // Process ids are reused, so a folder left by an earlier run that was cut short may bear
        // this name.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override {
        // Taking an error code keeps a file that cannot be deleted from throwing out of the
        // teardown.
        std::error_code error;
        fs::remove_all(root, error);
    }
    fs::path root;
};

TEST(Environment, ValuesComeAsUtf8AndUnsetDiffersFromEmpty) {
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VOXATE_TEST_VALUE", L"Пользователь ✓ 😀"));
    EXPECT_EQ(environment("VOXATE_TEST_VALUE"), std::optional<std::string>("Пользователь ✓ 😀"));
    // Windows keeps a variable set to an empty string, while a null value deletes it; the two must
    // come back as an empty string and as nullopt.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VOXATE_TEST_VALUE", L""));
    EXPECT_EQ(environment("VOXATE_TEST_VALUE"), std::optional<std::string>(""));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VOXATE_TEST_VALUE", nullptr));
    EXPECT_EQ(environment("VOXATE_TEST_VALUE"), std::nullopt);
    // Long enough to show up a reader that cuts values off at a small fixed buffer.
    const std::string longValue(5000, 'x');
    ASSERT_TRUE(::SetEnvironmentVariableA("VOXATE_TEST_VALUE", longValue.c_str()));
    EXPECT_EQ(environment("VOXATE_TEST_VALUE"), longValue);
}

TEST_F(CyrillicFolder, TheUserDataFolderIsLocalAppDataWhateverItsName) {
    const fs::path local = root / "AppData" / "Local";
    ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str()));
    EXPECT_EQ(userDataHome(), local);
    EXPECT_EQ(utf8Text(userDataHome() / "voxate"), utf8Text(root) + "\\AppData\\Local\\voxate");
}

TEST_F(CyrillicFolder, FilesAreReplacedWholeAndDamagedOnesSetAside) {
    // SetUp makes only the root, so the first write also has to create the folder in between.
    const fs::path config = root / utf8Path("данные") / "config.json";
    writeAtomically(config, "{\"a\": 1}");
    writeAtomically(config, "{\"b\": 2}");
    EXPECT_EQ(readFile(config), std::optional<std::string>("{\"b\": 2}"));
    // Appending with += changes a path in place, hence the copy of config here and below.
    EXPECT_FALSE(fs::exists(fs::path(config) += ".tmp"));
    // A second damaged file takes the place of the first one kept.
    setAside(config);
    writeAtomically(config, "broken again");
    setAside(config);
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(readFile(fs::path(config) += ".bad"), std::optional<std::string>("broken again"));
    EXPECT_EQ(readFile(root / "missing"), std::nullopt);
}

TEST_F(CyrillicFolder, CLibrariesOpenFilesByTheNameTheyAreGiven) {
    const fs::path file = root / utf8Path("модель") / utf8Path("словарь.dict");
    writeAtomically(file, "hello");
    // fopen takes a narrow name, so the Cyrillic path must come back in a form the C runtime can
    // resolve to the same file.
    const std::string name = pathForCLibrary(file);
    std::FILE* opened = std::fopen(name.c_str(), "rb");
    ASSERT_NE(opened, nullptr) << name;
    // Five bytes are read into six, and the zero left at the end terminates the string for the
    // comparison.
    char text[6] = {};
    EXPECT_EQ(std::fread(text, 1, 5, opened), 5u);
    std::fclose(opened);
    EXPECT_STREQ(text, "hello");
    const fs::path ascii = fs::temp_directory_path() / "plain.txt";
    EXPECT_EQ(pathForCLibrary(ascii), utf8Text(ascii));
}

TEST_F(CyrillicFolder, TheHistoryDatabaseLivesWhereItIsToldWithItsEntries) {
    const fs::path path = root / "history.sqlite3";
    {
        // The inner scope destroys the first History before the file is opened again, so the entry
        // must come from disk.
        History history(path);
        history.add("Привет", 1700000000, 1.5);
    }
    ASSERT_TRUE(fs::is_regular_file(path));
    History again(path);
    const auto page = again.recent(10);
    ASSERT_EQ(page.entries.size(), 1u);
    EXPECT_EQ(page.entries[0]["text"], "Привет");
}

TEST_F(CyrillicFolder, AStagedFileIsAppendedToWithEveryWriteCheckedAndMadeDurable) {
    const fs::path file = root / utf8Path("модель.part") / utf8Path("веса.bin");
    // OutputFile does not create parent folders: the missing one further down makes it throw.
    fs::create_directories(file.parent_path());
    {
        OutputFile out(file, true);
        out.write("head-", 5);
        out.finish();
    }
    {
        // False keeps what is there and writes after it: "head-" and "tail" give "head-tail". True
        // starts from nothing, so merely opening the file that way empties it.
        OutputFile out(file, false);
        out.write("tail", 4);
        out.finish();
    }
    EXPECT_EQ(readFile(file), std::optional<std::string>("head-tail"));
    EXPECT_NO_THROW(syncFile(file));
    EXPECT_NO_THROW(syncFolder(file.parent_path()));
    { OutputFile again(file, true); }
    EXPECT_EQ(readFile(file), std::optional<std::string>(""));
    EXPECT_THROW(OutputFile(root / "missing" / "x.bin", true), std::system_error);
    EXPECT_THROW(syncFile(root / "missing.bin"), std::system_error);
}

TEST_F(CyrillicFolder, ADataFolderIsLockedForOneEngineAtATime) {
    auto first = lockFolder(root);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(lockFolder(root), nullptr);
    // The lock lasts as long as the returned object. The one taken next is a temporary, gone at
    // the end of its statement and so before TearDown removes the folder.
    first.reset();
    EXPECT_NE(lockFolder(root), nullptr);
}

TEST_F(CyrillicFolder, WritableMeansAFileCanBeCreatedThere) {
    EXPECT_TRUE(isWritable(root));
    EXPECT_FALSE(isWritable(root / "no such folder"));
    // However the check is made, it must leave no trial file behind.
    EXPECT_TRUE(fs::is_empty(root));
}

TEST(SystemErrors, AreDescribedInWords) {
    const std::string text = describeSystemError(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("ошибка"), std::string::npos) << text;
    // Windows ends its own message texts with a line break, which must not reach the caller.
    EXPECT_NE(text.back(), '\n');
}

} // namespace
} // namespace voxate::engine
