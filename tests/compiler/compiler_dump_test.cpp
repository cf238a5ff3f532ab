// The two debugging outputs under their environment switches. The switches
// are read once per process, so every case runs in a child process (a death
// test) that sets exactly its own switches before the first compilation and
// writes standard output to a file the parent then reads.

#include "compiler_fixture.h"

#include "model/exceptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using model::CompileError;
using model::resetModelTables;
using model::System;

using compiler::Compiler;
using compiler::exitAfterLayoutDump;

using namespace compiler_test;

namespace
{
    // Each dump section gets one entry from this model: one bounded variable with initial value 1,
    // one clock, one channel, one invariant and one edge with a guard, a sync and an assignment.
    // LAYOUT_DUMP and DEBUG_PRINT are exact texts of this model, so any change here must change
    // both.
    const char* const MODEL = "int[0,3] v = 1; clock x; chan c;"
                              " process P() { state A { x <= 2 }, B; init A;"
                              " trans A -> B { guard v > 0; sync c!; assign v = 2; }; } system P;";

    // Runs in the parent before EXPECT_EXIT, and the child inherits the environment. Clearing the
    // two other switches stops a value left by the shell or an earlier test from changing the
    // dumps.
    void setSwitches(bool debugVm, bool compileOnly)
    {
        ::unsetenv("ZALMIR_FORCE_FULL_PRIORITY_ORDER");
        ::unsetenv("ZALMIR_DISABLE_OPTIMISER");
        if (debugVm) {
            ::setenv("ZALMIR_DEBUG_VM", "", 1);  // present with the empty value counts as set
        } else {
            ::unsetenv("ZALMIR_DEBUG_VM");
        }
        if (compileOnly) {
            ::setenv("ZALMIR_COMPILE_ONLY", "", 1);
        } else {
            ::unsetenv("ZALMIR_COMPILE_ONLY");
        }
    }

    // Hand-checked: the optimiser folds the load of a constant cell (x's
    // clock number, c's channel id) into a push; every constant is code of
    // its own under the switch.
    const char* const LAYOUT_DUMP = "layout\n"
                                    "#index:const:value\n"
                                    "#index:clock:nr:name\n"
                                    "#index:var:min:max:init:nr:name\n"
                                    "#index:meta:min:max:init:nr:name\n"
                                    "#index:cost\n"
                                    "#index:location:flags:name\n"
                                    "#index:static:min:max:name\n"
                                    "0:clock:0:t(0)\n"
                                    "1:var:0:3:1:0:v\n"
                                    "2:clock:1:x\n"
                                    "3:const:1\n"
                                    "4:location::A\n"
                                    "5:location::B\n"
                                    "\n"
                                    "instructions\n"
                                    "#address: opcode\n"
                                    "0: 0 1 \t\t\tpush 1\n"
                                    "2: 33 \t\t\thalt\n"
                                    "3: 0 0 \t\t\tpush 0\n"
                                    "5: 33 \t\t\thalt\n"
                                    "6: 0 2 \t\t\tpush 2\n"
                                    "8: 33 \t\t\thalt\n"
                                    "9: 0 0 \t\t\tpush 0\n"
                                    "11: 33 \t\t\thalt\n"
                                    "12: 0 1 \t\tpush 1\n"
                                    "14: 0 0 \t\tpush 0\n"
                                    "16: 0 2 \t\tpush 2\n"
                                    "18: 29 0 \t\tcexpr 0\n"
                                    "20: 33 \t\t\thalt\n"
                                    "21: 0 1 \t\tpush 1\n"
                                    "23: 33 \t\t\thalt\n"
                                    "24: 0 0 \t\tpush 0\n"
                                    "26: 33 \t\t\thalt\n"
                                    "27: 0 1 \t\tpush 1\n"
                                    "29: 33 \t\t\thalt\n"
                                    "30: 3 1 \t\tlid 1\n"
                                    "32: 0 0 \t\tpush 0\n"
                                    "34: 15 \t\t\tle\n"
                                    "35: 25 \t\t\tnot\n"
                                    "36: 33 \t\t\thalt\n"
                                    "37: 0 1 \t\tpush 1\n"
                                    "39: 33 \t\t\thalt\n"
                                    "40: 0 1 \t\tpush 1\n"
                                    "42: 0 2 \t\tpush 2\n"
                                    "44: 19 \t\t\tstore\n"
                                    "45: 33 \t\t\thalt\n"
                                    "46: 0 1 \t\tpush 1\n"
                                    "48: 33 \t\t\thalt\n"
                                    "\n"
                                    "processes\n"
                                    "#index:initial:name\n"
                                    "0:4:P\n"
                                    "\n"
                                    "locations\n"
                                    "#index:process:invariant\n"
                                    "4:0:12\n"
                                    "5:0:27\n"
                                    "\n"
                                    "edges\n"
                                    "#process:source:target:guard:sync:update\n"
                                    "0:4:5:30:46:40\n"
                                    "\n"
                                    "expressions\n"
                                    "#address:reads:writes:text\n"
                                    "0:2::x\n"
                                    "6:::2\n"
                                    "12:2::x <= 2\n"
                                    "21:::1\n"
                                    "27:::1\n"
                                    "30:1::v > 0\n"
                                    "37:::1\n"
                                    "40::1:v = 2\n"
                                    "46:::c!\n";

    // Unlike LAYOUT_DUMP, this has the symbol tree, no section headers, and code for only the
    // guard and the update, starting at address 0. Those instructions match the ones at addresses
    // 30 and 40 of LAYOUT_DUMP.
    const char* const DEBUG_PRINT =
        "name: '', array: 0 to 0, size: 0, offset: 0, ref: 0, type: unknown\n"
        "    name: 't(0)', array: 0 to 0, size: 1, offset: 0, ref: 0, type: (clock)\n"
        "    name: 'v', array: 0 to 0, size: 1, offset: 1, ref: 0, type: (range (int) \"0\" \"3\")\n"
        "    name: 'x', array: 0 to 0, size: 1, offset: 2, ref: 0, type: (clock)\n"
        "    name: 'c', array: 0 to 0, size: 1, offset: 3, ref: 0, type: (channel)\n"
        "    name: 'P', array: 0 to 0, size: 2, offset: 4, ref: 0, type: (process A:(location) "
        "B:(location))\n"
        "        name: 'A', array: 0 to 0, size: 1, offset: 0, ref: 0, type: (location)\n"
        "        name: 'B', array: 0 to 0, size: 1, offset: 1, ref: 0, type: (location)\n"
        "0:clock:0:t(0)\n"
        "1:var:0:3:1:0:v\n"
        "2:clock:1:x\n"
        "3:const:1\n"
        "4:location::A\n"
        "5:location::B\n"
        "\n"
        "0: 3 1 \t\t\tlid 1\n"
        "2: 0 0 \t\t\tpush 0\n"
        "4: 15 \t\t\tle\n"
        "5: 25 \t\t\tnot\n"
        "6: 33 \t\t\thalt\n"
        "7: 0 1 \t\t\tpush 1\n"
        "9: 0 2 \t\t\tpush 2\n"
        "11: 19 \t\t\tstore\n"
        "12: 33 \t\t\thalt\n"
        "\n";

    std::string outputFile(const char* name)
    {
        // One file per test name under the gtest temp directory, so the cases never read each
        // other's output.
        return ::testing::TempDir() + "zalmir_compiler_dump_" + name + ".txt";
    }

    std::string readFile(const std::string& path)
    {
        // Read by the parent only after EXPECT_EXIT has waited for the child, so the whole output
        // is there.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /// In the child: compiles MODEL with standard output going to path. A
    /// compilation that returns exits with 3, after writing "returned".
    void compileInChild(const std::string& path)
    {
        // Static so it outlives this call: cout keeps writing into its buffer until the child
        // ends, and std::exit destroys static objects, which flushes the file.
        static std::ofstream out;
        out.open(path, std::ios::trunc);
        std::cout.rdbuf(out.rdbuf());
        // The tables are process-wide, so they are emptied before this child's first compilation.
        resetModelTables();
        static KIVO::TimedAutomataSystem model;
        if (!parseSystemBuffer(MODEL, &model, true)) {
            // Exit code 2 marks a parse failure, distinct from the 0, 3 and 4 that the tests
            // expect.
            std::exit(2);
        }
        const base::Ref<Compiler> compiler(new Compiler(&model));
        // Under compile-only alone the test expects exit code 0 and a file equal to LAYOUT_DUMP
        // with no "returned", so the process must end inside this call.
        compiler->compile();
        std::cout << "returned\n";
        // The tests expect code 3 here, which tells a returning compilation apart from the
        // compile-only exit with 0.
        exitAfterLayoutDump(3);
    }

    /// In the child, with ZALMIR_FORCE_FULL_PRIORITY_ORDER alone: compiles
    /// the channel declarations; a CompileError is written to standard
    /// error and exits with 4; otherwise exits with 0 when channel 1 has
    /// priority over the default entry and channel 2 over channel 1.
    void compilePrioritiesInChild(const std::string& declarations)
    {
        resetModelTables();
        static KIVO::TimedAutomataSystem model;
        // Appends a one-location process so the declarations form a complete model.
        const std::string text = declarations + " process P() { state A; init A; } system P;";
        if (!parseSystemBuffer(text.c_str(), &model, true)) {
            std::exit(2);
        }
        const base::Ref<Compiler> compiler(new Compiler(&model));
        try {
            const base::Ref<System> system = compiler->compile();
            // Exits 0 only when all three hold: a (1) is above default (0), b (2) is above a, and
            // the order is marked total.
            std::exit(system->hasPriority(1, 0) && system->hasPriority(2, 1) && system->totalOrder ? 0 : 1);
        } catch (const CompileError& e) {
            // Written to standard error because EXPECT_EXIT matches its regex against the child's
            // stderr.
            std::cerr << e.what() << std::endl;
            std::exit(4);
        }
    }

    struct CompilerDumpTest : ::testing::Test
    {
        // With the threadsafe style, gtest starts each death-test child by re-running the test
        // binary up to this EXPECT_EXIT. The child is a fresh process in which no compilation has
        // read the switches yet, and it sets the same switches again.
        CompilerDumpTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    };
}

TEST_F(CompilerDumpTest, CompileOnlyPrintsTheLayoutDumpAndExitsWithZero)
{
    // Compile-only alone: the file must hold exactly the layout dump, with no trailing "returned".
    setSwitches(false, true);
    const std::string path = outputFile("layout");
    EXPECT_EXIT(compileInChild(path), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(LAYOUT_DUMP, readFile(path));
}

TEST_F(CompilerDumpTest, DebugVmPrintsAndCompilationReturns)
{
    // The debug print comes first, then "returned"; the compilation went on and the child exited
    // with 3.
    setSwitches(true, false);
    const std::string path = outputFile("debug");
    EXPECT_EXIT(compileInChild(path), ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(std::string(DEBUG_PRINT) + "returned\n", readFile(path));
}

TEST_F(CompilerDumpTest, DebugVmWinsOverCompileOnly)
{
    // With both switches set, the exit code 3 and the missing layout header show the debug path
    // ran and compile-only had no effect.
    setSwitches(true, true);
    const std::string path = outputFile("both");
    EXPECT_EXIT(compileInChild(path), ::testing::ExitedWithCode(3), "");
    const std::string text = readFile(path);
    EXPECT_EQ(std::string::npos, text.find("layout\n#index:const:value"));
    // "returned\n" is 9 characters, so this checks the file ends with it.
    EXPECT_EQ("returned\n", text.substr(text.size() - 9));
}

TEST_F(CompilerDumpTest, FullPriorityOrderPutsTheFirstLevelAboveTheDefault)
{
    // setSwitches clears the full-order switch, so it is set after that call.
    setSwitches(false, false);
    ::setenv("ZALMIR_FORCE_FULL_PRIORITY_ORDER", "1", 1);
    // "a < b" alone under the forced full order must put a above the default entry.
    EXPECT_EXIT(compilePrioritiesInChild("chan a, b; chan priority a < b;"), ::testing::ExitedWithCode(0),
                "");
    // A second priority declaration is refused under the switch. The child exits with 4, and the
    // regex escapes "$" because the message starts with it.
    EXPECT_EXIT(compilePrioritiesInChild("chan a, b; chan priority a < b; chan priority default < a;"),
                ::testing::ExitedWithCode(4), "\\$Priority_declaration_must_be_on_single_line");
    ::unsetenv("ZALMIR_FORCE_FULL_PRIORITY_ORDER");
}
