// Built for Linux and, cross-compiled, for Windows under Wine: the same cases over each system's
// own native engine name and interpreter paths.

#include "engine/engine_discovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace voxate {
namespace {

namespace fs = std::filesystem;

// Each object owns one new folder under the system's temporary directory, and its destructor
// removes that folder with everything in it. The helpers are const because they change the disk
// and not the object.
class TempTree {
public:
    TempTree() {
        static std::atomic<int> counter = 0;
        // The clock reading tells runs apart, and the counter tells apart trees that one process
        // makes within the same tick.
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        _root = fs::temp_directory_path() /
                ("voxate-discovery-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        fs::create_directories(_root);
    }
    ~TempTree() {
        // The overload with an error code reports a failed removal instead of throwing. An
        // exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(_root, ignored);
    }
    const fs::path& root() const { return _root; }

    // Returns the normalised path because fs::path compares element by element as text: a/./b and
    // a/b are one folder but unequal paths.
    fs::path dir(const fs::path& relative) const {
        fs::create_directories(_root / relative);
        return (_root / relative).lexically_normal();
    }
    // The parents are made first, since an output stream creates a file but no folders. The
    // temporary stream closes at the end of its statement, so the file is complete on return.
    void file(const fs::path& relative) const {
        fs::create_directories((_root / relative).parent_path());
        std::ofstream(_root / relative) << "x";
    }
    // The native engine program in the folder at `relative`, runnable unless told otherwise.
    void native(const fs::path& relative, bool executable = true) const {
        // A file fresh from a stream normally has no execute bit, so a runnable engine needs it
        // added. The add and remove options touch the owner's execute bit alone and leave the
        // other permissions as they were.
        const fs::path path = _root / relative / fs::path(nativeEngineName());
        file(relative / fs::path(nativeEngineName()));
        fs::permissions(path, fs::perms::owner_exec,
                        executable ? fs::perm_options::add : fs::perm_options::remove);
    }
    // An engine folder at `relative` with the interpreter of the given rank.
    void engine(const fs::path& relative, std::size_t interpreter = 0) const {
        // A Python engine takes both files: the script and one interpreter. The rank is an
        // unchecked index into interpreterCandidates(), so it must be below that list's size; 0 is
        // the preferred one.
        file(relative / "engine.py");
        file(relative / fs::path(interpreterCandidates()[interpreter]));
    }

private:
    fs::path _root;
};

// The path is relative to an engine folder, and callers join it to a root before comparing it with
// a found program.
fs::path interpreterPath(std::size_t rank) { return fs::path(interpreterCandidates()[rank]); }

// Each tree holds a single engine, so a case shows that its folder is searched at all. Which
// folder wins when several qualify is left to the tests after it.
TEST(EngineDiscovery, TriesTheFiveFoldersInOrder) {
    // exe = <root>/app/bin, working dir = <root>/work/here
    struct Case {
        const char* engineAt;
        const char* foundAt;
    };
    for (const auto& [engineAt, foundAt] : {
             Case{"app/bin/engine", "app/bin/engine"},
             Case{"app/engine", "app/engine"},
             Case{"app/bin", "app/bin"},
             Case{"work", "work"},
             Case{"work/here", "work/here"},
         }) {
        // A new tree for each case: an engine left from an earlier case could be found in place of
        // this one.
        TempTree tree;
        const fs::path exe = tree.dir("app/bin");
        const fs::path cwd = tree.dir("work/here");
        tree.engine(engineAt);
        const auto found = findEngineRoot(exe, cwd);
        ASSERT_TRUE(found) << engineAt;
        EXPECT_EQ(found->root, (tree.root() / foundAt).lexically_normal()) << engineAt;
        EXPECT_EQ(found->kind, EngineKind::Python);
        EXPECT_EQ(found->program, (found->root / interpreterPath(0)).lexically_normal());
        // Python's -u switches off output buffering, so what the script prints reaches the pipe at
        // once. The script is named by its full path, so the command holds in whatever folder it
        // is started.
        EXPECT_EQ(found->arguments,
                  (std::vector<std::u16string>{u"-u", (found->root / "engine.py").u16string()}));
    }
}

TEST(EngineDiscovery, TheNativeEngineComesFirstInAFolderAndTheNearestFolderWins) {
    // exe = <root>/app/bin, working dir = <root>/work/here. Each case lays out engines and names
    // the folder and kind that must be found.
    struct Engine {
        const char* at;
        bool native; // the native program, or else engine.py with an interpreter
    };
    struct Case {
        std::vector<Engine> engines;
        const char* foundAt;
        EngineKind kind;
    };
    // The search order here is app/bin/engine, app/engine, app/bin, work, work/here. In the last
    // case app/engine is second and app/bin third, so app/engine wins though both hold a native
    // engine.
    for (const auto& [engines, foundAt, kind] : {
             Case{{{"app/bin/engine", true}}, "app/bin/engine", EngineKind::Native},
             Case{{{"work/here", true}}, "work/here", EngineKind::Native},
             Case{{{"app/engine", true}, {"app/engine", false}}, "app/engine", EngineKind::Native},
             Case{{{"app/engine", false}}, "app/engine", EngineKind::Python},
             // A Python engine in a nearer folder wins over a native one further away.
             Case{{{"app/bin/engine", false}, {"app/engine", true}},
                  "app/bin/engine",
                  EngineKind::Python},
             Case{{{"app/engine", true}, {"app/bin", true}, {"work", false}},
                  "app/engine",
                  EngineKind::Native},
         }) {
        TempTree tree;
        const fs::path exe = tree.dir("app/bin");
        const fs::path cwd = tree.dir("work/here");
        for (const Engine& engine : engines) {
            if (engine.native)
                tree.native(engine.at);
            else
                tree.engine(engine.at);
        }
        const auto found = findEngineRoot(exe, cwd);
        ASSERT_TRUE(found) << foundAt;
        const fs::path root = (tree.root() / foundAt).lexically_normal();
        EXPECT_EQ(found->root, root) << foundAt;
        EXPECT_EQ(found->kind, kind) << foundAt;
        // A native engine is started directly, with no arguments. The command line of a Python
        // engine is checked in the test above, so it is not repeated here.
        if (kind == EngineKind::Native) {
            EXPECT_EQ(found->program, root / fs::path(nativeEngineName())) << foundAt;
            EXPECT_TRUE(found->arguments.empty()) << foundAt;
        }
    }
}

// Windows ships the engine twice: for any processor, and for AVX2, which dies on a processor
// without it. The faster one is started only where this processor runs it, and only beside the
// engine for any processor: alone it is no engine folder.
TEST(EngineDiscovery, TheFasterEngineBuildIsStartedOnlyWhereTheProcessorRunsIt) {
    // Empty means that there is no faster build to start here. Each use below tests for that
    // first, because joining an empty name to a folder would name the folder itself.
    const std::string_view faster = fasterNativeEngineName();
#ifdef _WIN32
    // Every processor these tests run on (and Wine's) has AVX2, FMA and F16C.
    ASSERT_EQ(faster, "voxate-engine-avx2.exe");
#else
    ASSERT_EQ(faster, "");
#endif
    {
        TempTree tree;
        const fs::path exe = tree.dir("bin");
        tree.native("bin/engine");
        if (!faster.empty())
            tree.file(fs::path("bin/engine") / fs::path(faster));
        // The executable's folder doubles as the working directory, so the last two candidates are
        // the tree's root and bin, and no further folder comes into play.
        const auto found = findEngineRoot(exe, exe);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->kind, EngineKind::Native);
        const fs::path program = faster.empty() ? fs::path(nativeEngineName()) : fs::path(faster);
        EXPECT_EQ(found->program, (tree.root() / "bin/engine").lexically_normal() / program);
    }
    // With the faster build alone in bin/engine, that folder must be passed over. The Python
    // engine in bin, a later candidate, shows that the search went on.
    if (!faster.empty()) {
        TempTree tree;
        const fs::path exe = tree.dir("bin");
        tree.file(fs::path("bin/engine") / fs::path(faster));
        tree.engine("bin");
        const auto found = findEngineRoot(exe, exe);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->kind, EngineKind::Python);
        EXPECT_EQ(found->root, exe.lexically_normal());
    }
}

TEST(EngineDiscovery, ANativeEngineThatIsNoRegularFileIsPassedOver) {
    TempTree tree;
    const fs::path exe = tree.dir("bin");
    // A folder usually carries execute permission too, so a check of that bit alone would accept
    // it. The Python engine beside it must be chosen instead.
    tree.dir(fs::path("bin/engine") / fs::path(nativeEngineName())); // a folder of that name
    tree.engine("bin/engine");
    const auto found = findEngineRoot(exe, exe);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, EngineKind::Python);
}

#ifndef _WIN32
// Left out on Windows, whose files have no execute bit to take away.
TEST(EngineDiscovery, ANativeFileWithoutTheRightToExecuteIsNoEngine) {
    struct Case {
        bool pythonBeside; // engine.py with an interpreter in the same folder
        const char* foundAt;
        EngineKind kind;
    };
    for (const auto& [pythonBeside, foundAt, kind] : {
             Case{true, "bin/engine", EngineKind::Python},
             Case{false, "project", EngineKind::Native},
         }) {
        TempTree tree;
        const fs::path exe = tree.dir("bin");
        tree.native("bin/engine", false);
        if (pythonBeside)
            tree.engine("bin/engine");
        // A runnable native engine waits in the parent of the working directory in both cases.
        // With Python beside the unusable file the nearer folder still wins; without it the search
        // has to reach this one.
        tree.native("project");
        const auto found = findEngineRoot(exe, tree.dir("project/sub"));
        ASSERT_TRUE(found) << foundAt;
        EXPECT_EQ(found->root, (tree.root() / foundAt).lexically_normal());
        EXPECT_EQ(found->kind, kind);
    }
}
#endif

// Both folders qualify in full, so the order alone decides: bin/engine is the first candidate and
// bin the third.
TEST(EngineDiscovery, TheFolderBesideTheExecutableWinsOverTheExecutablesOwn) {
    TempTree tree;
    const fs::path exe = tree.dir("bin");
    tree.engine("bin/engine");
    tree.engine("bin");
    const auto found = findEngineRoot(exe, tree.dir("elsewhere"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->root, (tree.root() / "bin/engine").lexically_normal());
}

TEST(EngineDiscovery, TakesTheBestInterpreterInAFolder) {
    const std::size_t count = interpreterCandidates().size();
    // Pins the length of the list, since the next test names ranks 1 and 2 by number.
    ASSERT_EQ(count, 4u);
    for (std::size_t rank = 0; rank < count; ++rank) {
        // This interpreter and every worse one exist: this one is chosen.
        TempTree tree;
        const fs::path exe = tree.dir("bin");
        tree.file("bin/engine/engine.py");
        // Rank 2, for example, creates interpreters 2 and 3 and expects 2. The last rank stands
        // alone and must still do.
        for (std::size_t other = rank; other < count; ++other)
            tree.file(fs::path("bin/engine") / interpreterPath(other));
        const auto found = findEngineRoot(exe, exe);
        ASSERT_TRUE(found) << rank;
        EXPECT_EQ(found->program, (found->root / interpreterPath(rank)).lexically_normal()) << rank;
    }
}

TEST(EngineDiscovery, TheRuntimeConsoleInterpreterWinsOverTheVirtualEnvironment) {
    TempTree tree;
    const fs::path exe = tree.dir("bin");
    tree.file("bin/engine/engine.py");
    // Rank 0 is left out on purpose; with it present the choice between these two would not be
    // made.
    tree.file(fs::path("bin/engine") / interpreterPath(1));
    tree.file(fs::path("bin/engine") / interpreterPath(2));
    const auto found = findEngineRoot(exe, exe);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, (found->root / interpreterPath(1)).lexically_normal());
}

TEST(EngineDiscovery, SkipsAFolderWithoutInterpreterForALaterOne) {
    TempTree tree;
    const fs::path exe = tree.dir("bin");
    // A script without an interpreter must not end the search. The next engine is in project, the
    // parent of the working directory and so the fourth candidate.
    tree.file("bin/engine/engine.py");
    tree.engine("project");
    const auto found = findEngineRoot(exe, tree.dir("project/sub"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->root, (tree.root() / "project").lexically_normal());
}

// Each folder lacks one thing, so accepting either half of a Python engine by itself would make
// this fail.
TEST(EngineDiscovery, FindsNothingWhereNothingQualifies) {
    TempTree tree;
    const fs::path exe = tree.dir("bin");
    tree.file("bin/engine/engine.py");               // no interpreter
    tree.file(fs::path("bin") / interpreterPath(0)); // no engine.py
    tree.dir("work/engine.py");                      // a folder is no engine script
    // The interpreter is really there, so the folder named engine.py is the sole reason to refuse
    // work.
    tree.file(fs::path("work") / interpreterPath(0));
    EXPECT_EQ(findEngineRoot(exe, tree.dir("work/here")), std::nullopt);
    // Folders that do not exist give an empty result too, not an exception.
    EXPECT_EQ(findEngineRoot(tree.root() / "missing" / "bin", tree.root() / "missing"),
              std::nullopt);
}

TEST(EngineDiscovery, CandidatesAreNormalised) {
    const fs::path base = fs::path("a") / "b";
    // The dot at the end has to go before the parent is taken: parent_path() of a/b/work/. is
    // a/b/work, while the fourth candidate must be a/b.
    const std::vector<fs::path> candidates =
        engineFolderCandidates(base / "bin", base / "work" / ".");
    ASSERT_EQ(candidates.size(), 5u);
    EXPECT_EQ(candidates[0], base / "bin" / "engine");
    EXPECT_EQ(candidates[1], base / "engine");
    EXPECT_EQ(candidates[2], base / "bin");
    EXPECT_EQ(candidates[3], base);
    EXPECT_EQ(candidates[4], base / "work");
}

} // namespace
} // namespace voxate
