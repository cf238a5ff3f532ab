/*
 * Tests how the server loads a model. Diagnostics are printed as "error" or "warning" entries with
 * a path, four position numbers and a message, with every dot in the path and message doubled. The
 * system description lists variables, clocks and processes. loadModel and the newXMLSystem2
 * handler are driven through a factory that builds a FakeChecker, or fails in the way the Build
 * value selects. Each test checks which model is current afterwards, whether a checker stays
 * cached, and that FakeChecker::alive returns to 0, so no half-built checker outlives a failed
 * load. A failed load of any kind keeps the previous model current and caches nothing of the new
 * one.
 */
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"
#include "model/exceptions.h"
#include "model/network_fixture.h"
#include "redirected_io.h"
#include "server/engine_checker.h"
#include "server/model_checker_cache.h"
#include "server/model_loading.h"
#include "server/protocol_error.h"
#include "server/server_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

using model::CannotEvaluateExpression;
using model::ClockInfo;
using model::ExpressionHandle;
using model::Location;
using model::Process;
using model::PublicState;
using model::resetModelTables;
using model::RuntimeError;
using model::System;
using model::VariableInfo;

using server::EngineChecker;
using server::EngineCheckerFactory;
using server::ensureModelChecker;
using server::getLoadedModel;
using server::InputError;
using server::loadModel;
using server::modelCheckerCache;
using server::newXMLSystem2;
using server::printDiagnostics;
using server::ProtocolError;
using server::releaseModelChecker;
using server::releaseServerState;
using server::requireModelChecker;
using server::setEngineCheckerFactory;
using server::setLoadedModel;
using server::writeSystemDescription;
using verifier::CheckerOptions;
using verifier::FilterConfiguration;

namespace
{
    // Parses the document into a fresh system without building a checker, then prints its errors
    // followed by its warnings, which is the order the expected strings use.
    std::string diagnostics(const char* document)
    {
        KIVO::TimedAutomataSystem system;
        parseSystemXmlBuffer(document, &system, true);
        std::ostringstream out;
        printDiagnostics(out, "error", system.getErrors());
        printDiagnostics(out, "warning", system.getWarnings());
        return out.str();
    }

    // A template P whose location id is given twice: the warning
    // "$Duplicate_location_id" at the second location.
    const std::string TEMPLATE_WITH_WARNING =
        "<template><name>P</name>"
        "<location id=\"id0\"><name>A</name></location><location id=\"id0\"><name>B</name></location>"
        "<init ref=\"id0\"/><transition><source ref=\"id0\"/><target ref=\"id0\"/>%GUARD%</transition>"
        "</template><system>system P;</system></nta>";

    // The placeholder "%GUARD%" is 7 characters long and occurs once in the template, so replace
    // swaps in the guard label, or nothing when guard is empty.
    std::string document(const std::string& declarations, const std::string& guard = "")
    {
        std::string text = "<nta><declaration>" + declarations + "</declaration>" + TEMPLATE_WITH_WARNING;
        text.replace(text.find("%GUARD%"), 7, guard);
        return text;
    }

    // The entry format: the kind, then the path ending in ".", then the start line, start column,
    // end line and end column, then the message ending in ".".
    const std::string WARNING_ENTRY =
        "warning\n/nta/template[1]/location[2].\n1 1 1 2\n$Duplicate_location_id.\n";

    TEST(Diagnostics, EntriesOfTheRealLoaderInRecordedOrder)
    {
        // The ";" of "int b = 1 +;" is the 12th character of line 2.
        EXPECT_EQ(diagnostics(document("int a;\nint b = 1 +;\n").c_str()),
                  "error\n/nta/declaration.\n2 12 2 13\nsyntax error, unexpected ';'.\n" + WARNING_ENTRY);
        // "zz" stands in columns 2 and 3 of the label's second line.
        EXPECT_EQ(
            diagnostics(document("int a;", "<label kind=\"guard\">a &gt; 1 &amp;&amp;\n zz</label>").c_str()),
            "error\n/nta/template[1]/transition[1]/label[1].\n2 2 2 4\n$Unknown_identifier: zz.\n"
                + WARNING_ENTRY);
        // Declarations without errors leave only the template's duplicate-id warning.
        EXPECT_EQ(diagnostics(document("int a;").c_str()), WARNING_ENTRY);
    }

    TEST(Diagnostics, DotsArePathAndMessageTextAndAreDoubled)
    {
        KIVO::TimedAutomataSystem system;
        system.addSourcePosition(10, 0, 3, "/nta/a.b");
        system.addError(12, 15, "x.y");
        system.addError(10, 10, "plain");
        std::ostringstream out;
        printDiagnostics(out, "error", system.getErrors());
        // The path "/nta/a.b" and the message "x.y" come out with their dots doubled, and each
        // ends in a single dot.
        EXPECT_EQ(out.str(), "error\n/nta/a..b.\n3 3 3 6\nx..y.\nerror\n/nta/a..b.\n3 1 3 1\nplain.\n");
        std::ostringstream none;
        printDiagnostics(none, "warning", system.getWarnings());
        // A system without warnings prints nothing for them, not even the kind line.
        EXPECT_EQ(none.str(), "");
    }

    TEST(Diagnostics, EntitiesAreNeverSubstituted)
    {
        // Neither an external entity (a file) nor an internal one reaches
        // the declaration text: "int a = " is all that is parsed.
        const std::string file = ::testing::TempDir() + "zalmir_entity.txt";
        // The file holds "1". If the entity were substituted, "int a = 1;" would parse without
        // error.
        std::ofstream(file) << "1";
        const std::string tail =
            "<nta><declaration>int a = &e;</declaration><template><name>P</name>"
            "<location id=\"id0\"/><init ref=\"id0\"/></template><system>system P;</system></nta>";
        // The parser instead hits the end of input at column 8, right after "int a = ", for both
        // the file entity and the internal entity.
        const std::string refused = "error\n/nta/declaration.\n1 8 1 9\nsyntax error, unexpected $end.\n";
        EXPECT_EQ(diagnostics(("<!DOCTYPE nta [<!ENTITY e SYSTEM \"file://" + file + "\">]>" + tail).c_str()),
                  refused);
        EXPECT_EQ(diagnostics(("<!DOCTYPE nta [<!ENTITY e \"1\">]>" + tail).c_str()), refused);
        std::remove(file.c_str());
    }

    /// Tables with integers i and j, meta variables "#depth" and m, clocks
    /// t(0), x, the hidden "#tau" and y; processes P (of template T, two
    /// bound parameters) and Q (of template U, none).
    struct Description : model_test::Network
    {
        // The setup adds a hidden clock between x and y, and a meta variable "#depth" before m.
        // This lets the description test show which entries are left out.
        void SetUp() override
        {
            Network::SetUp();
            ClockInfo::add("x");
            ClockInfo::setHiddenClock(ClockInfo::add("#tau"));
            ClockInfo::add("y");
            VariableInfo::integers().add("i", 0, 1, 0);
            VariableInfo::integers().add("j", 0, 1, 0);
            VariableInfo::metas().add("#depth", 0, 1, 0);
            VariableInfo::metas().add("m", 0, 1, 0);
            Process* p = addProcess("P", 1);
            p->templateName = "T";
            // The parameter value "a.b[0]" contains a dot, which must come out doubled.
            p->parameters = {{"id", "1"}, {"name", "a.b[0]"}};
            Process* q = addProcess("Q", 1);
            q->templateName = "U";
        }
    };

    TEST_F(Description, VariablesClocksAndProcesses)
    {
        std::ostringstream out;
        writeSystemDescription(out, *system);
        // "#depth" and the hidden "#tau" are absent. Each name list ends with " .". Each process
        // gives its name, template and name/value lines, with each value ending in "." and dots
        // doubled, then a "." line; a final "." closes the list.
        EXPECT_EQ(out.str(), "i j m .\nt(0) x y .\nP\nT\nid\n1.\nname\na..b[0].\n.\nQ\nU\n.\n.\n");
    }

    enum class Build
    {
        CLEAN,
        COMPILE_ERROR,
        UNDEFINED_INITIAL_STATE,
        /// The initial invariant throws "Division by zero".
        INITIAL_STATE_FAULT,
        /// The factory throws a fault of the user's model.
        CHECKER_FAULT,
        OUT_OF_MEMORY,
    };

    /// A checker over a hand-built network of one process P (template P)
    /// with one location, one clock x and one integer i.
    struct FakeChecker : EngineChecker
    {
        // Counts live FakeChecker objects. TearDown expects 0, so every checker a test builds, or
        // a failed load throws away, must be destroyed.
        static int alive;
        base::Ref<System> system;
        FilterConfiguration config;

        explicit FakeChecker(Build build)
        {
            ++alive;
            // Resets the process-wide tables and fills them with this checker's own clocks and
            // integer, so the description after a load reflects only this model.
            resetModelTables();
            ClockInfo::add("t(0)");
            ClockInfo::add("x");
            VariableInfo::integers().add("i", 0, 3, 0);
            system = base::Ref<System>(new System(4));
            base::Ref<Process> process(new Process(1, "P"));
            process->templateName = "P";
            system->addProcess(process);
            Location* location = system->locationTable.add(0, 0, "P.A", false, false);
            if (build == Build::UNDEFINED_INITIAL_STATE) {
                // At the initial state every clock is 0, so the invariant x < 0 cannot hold there.
                location->setInvariant(model_test::constraints({{1, 0, dbm_bound_lt(0)}}), "x < 0");
            } else if (build == Build::INITIAL_STATE_FAULT) {
                // The action throws while the invariant is evaluated, so building the initial
                // state fails with a fault of the user's model.
                location->setInvariant(model_test::action([](PublicState&) -> int32_t {
                                           throw CannotEvaluateExpression("Division by zero", 1, 2);
                                       }),
                                       "x <= 1 / z");
            }
            process->setLocation(0, location);
            process->initialLocation = location;
            system->finalise();
        }
        ~FakeChecker() override { --alive; }
        System& getSystem() override { return *system; }
        const FilterConfiguration& getFilterConfiguration() override { return config; }
        ExpressionHandle makeDeadlockExpression() override { return ExpressionHandle(); }
    };
    int FakeChecker::alive = 0;

    struct Loading : ::testing::Test
    {
        Build build = Build::CLEAN;
        int builds = 0;
        KIVO::TimedAutomataSystem* builtFor = nullptr;

        void SetUp() override
        {
            releaseServerState();
            // The factory counts its calls and records the system it built for. COMPILE_ERROR
            // records an error and still returns a checker, which loading must discard.
            // CHECKER_FAULT and OUT_OF_MEMORY throw before any checker exists.
            setEngineCheckerFactory([this](KIVO::TimedAutomataSystem& system, const CheckerOptions&) {
                ++builds;
                builtFor = &system;
                if (build == Build::COMPILE_ERROR) {
                    system.addError(1, 4, "$Compile.error");
                } else if (build == Build::CHECKER_FAULT) {
                    throw RuntimeError("$Too_many_clocks");
                } else if (build == Build::OUT_OF_MEMORY) {
                    throw std::bad_alloc();
                }
                return base::Ref<EngineChecker>(new FakeChecker(build));
            });
        }
        void TearDown() override
        {
            releaseServerState();
            // The default-constructed factory replaces the lambda, which captures this, so no
            // later test calls into a destroyed fixture.
            setEngineCheckerFactory(EngineCheckerFactory());
            EXPECT_EQ(FakeChecker::alive, 0);
            resetModelTables();
        }

        /// Makes a model of its own current, standing for one loaded before.
        KIVO::TimedAutomataSystem* previous()
        {
            // Sets a new empty model as the current one and returns its pointer, so tests can
            // check whether a load replaced it.
            setLoadedModel(std::unique_ptr<KIVO::TimedAutomataSystem>(new KIVO::TimedAutomataSystem()));
            return getLoadedModel();
        }

        std::string load(const std::string& text)
        {
            std::ostringstream out;
            loadModel(out, text);
            return out.str();
        }
    };

    TEST_F(Loading, CleanModelIsDescribedAndStaysWithItsChecker)
    {
        previous();
        // "ok", then the warnings, then ".", then 1 for success and the description of the
        // FakeChecker's tables.
        EXPECT_EQ(load(document("int a;")), "ok\n" + WARNING_ENTRY + ".\n1\ni .\nt(0) x .\nP\nP\n.\n.\n");
        ASSERT_NE(getLoadedModel(), nullptr);
        EXPECT_FALSE(getLoadedModel()->getWarnings().empty());  // the new model
        EXPECT_FALSE(modelCheckerCache().isEmpty());
        EXPECT_EQ(FakeChecker::alive, 1);
        // requireModelChecker returns the checker that the load placed in the cache, without
        // building a second one (builds stays 1).
        EXPECT_EQ(&requireModelChecker(), modelCheckerCache().get());
        EXPECT_EQ(builds, 1);
    }

    TEST_F(Loading, ParseErrorsKeepThePreviousModel)
    {
        KIVO::TimedAutomataSystem* before = previous();
        // A parse error still answers "ok" with the diagnostics, then 0. The factory is never
        // called and the previous model stays current.
        EXPECT_EQ(load(document("int b = 1 +;")),
                  "ok\nerror\n/nta/declaration.\n1 12 1 13\nsyntax error, unexpected ';'.\n" + WARNING_ENTRY
                      + ".\n0\n");
        EXPECT_EQ(getLoadedModel(), before);
        EXPECT_TRUE(modelCheckerCache().isEmpty());
        EXPECT_EQ(builds, 0);
    }

    TEST_F(Loading, CompileErrorsLeaveNoModelAndNoChecker)
    {
        previous();
        build = Build::COMPILE_ERROR;
        // Positions 1 to 4: the text of a model starts at position 1, column 1.
        EXPECT_EQ(load(document("int a;")),
                  "ok\nerror\n/nta/declaration.\n1 1 1 4\n$Compile..error.\n" + WARNING_ENTRY + ".\n0\n");
        EXPECT_EQ(getLoadedModel(), nullptr);
        EXPECT_TRUE(modelCheckerCache().isEmpty());
        EXPECT_EQ(FakeChecker::alive, 0);  // the half-compiled checker is gone
        try {
            // With no model current, asking for a checker throws ProtocolError instead of building
            // one.
            requireModelChecker();
            ADD_FAILURE() << "a checker without a model";
        } catch (const ProtocolError& e) {
            EXPECT_EQ(e.getMessage(), "No system received");
        }
    }

    TEST_F(Loading, UndefinedInitialStateIsAFixedRefusal)
    {
        build = Build::UNDEFINED_INITIAL_STATE;
        // The refusal has the fixed path "/nta" with zero positions, and the parse warnings are
        // not listed with it.
        EXPECT_EQ(load(document("int a;")),
                  "ok\nerror\n/nta.\n0 0 0 0\nThe initial state is undefined.\n.\n0\n");
        EXPECT_EQ(getLoadedModel(), nullptr);
        EXPECT_TRUE(modelCheckerCache().isEmpty());
        EXPECT_EQ(FakeChecker::alive, 0);
    }

    // A load that failed with an exception once left the new model current:
    // the error frame said "failed" while the next request used it.
    TEST_F(Loading, AFailedLoadLeavesThePreviousModelCurrentAndNothingOfTheNewOne)
    {
        struct Case
        {
            const char* what;
            Build build;
            std::string document;
            std::string message;
            int builds;
        };
        // Each case gives the failure, the exception message expected, and how often the factory
        // runs. The NUL byte is rejected before any checker is built, so its count is 0.
        const std::vector<Case> cases = {
            {"the initial state cannot be evaluated", Build::INITIAL_STATE_FAULT, document("int a;"),
             "Division by zero", 1},
            {"the checker cannot be built", Build::CHECKER_FAULT, document("int a;"), "$Too_many_clocks", 1},
            {"memory runs out while the checker is built", Build::OUT_OF_MEMORY, document("int a;"),
             std::bad_alloc().what(), 1},
            {"a NUL byte after the document", Build::CLEAN,
             document("int a;") + std::string(1, '\0') + "</nta>",
             "Protocol violation: NUL byte in request body", 0},
        };
        for (const Case& c : cases) {
            for (const bool hadModel : {true, false}) {
                SCOPED_TRACE(std::string(c.what) + (hadModel ? ", after a model" : ", as the first model"));
                // Each pass starts from an empty server state, so the cases with and without a
                // previous model do not affect each other.
                releaseServerState();
                KIVO::TimedAutomataSystem* before = hadModel ? previous() : nullptr;
                builds = 0;
                build = c.build;
                std::ostringstream out;
                try {
                    loadModel(out, c.document);
                    ADD_FAILURE() << "no exception";
                } catch (const std::exception& e) {
                    EXPECT_EQ(e.what(), c.message);
                }
                // Nothing is written to the output when the load throws, so the command loop can
                // write the error frame on its own.
                EXPECT_EQ(out.str(), "");
                EXPECT_EQ(builds, c.builds);
                EXPECT_EQ(getLoadedModel(), before);
                EXPECT_TRUE(modelCheckerCache().isEmpty());
                EXPECT_EQ(FakeChecker::alive, 0);  // the new checker is gone
                if (hadModel) {
                    // The next request that needs a checker builds it for the
                    // model that stayed.
                    build = Build::CLEAN;
                    // The kept model must be usable: ensureModelChecker builds a checker for
                    // exactly that model.
                    EXPECT_NE(ensureModelChecker(), nullptr);
                    EXPECT_EQ(builtFor, before);
                }
            }
        }
    }

    TEST_F(Loading, ACheckerThatRecordsErrorsLaterIsNeverCached)
    {
        // A model that compiled once, rebuilt after an option change with
        // errors: the request fails with the first error, and nothing stays
        // recorded or cached.
        load(document("int a;"));
        // Dropping the checker forces the next request to rebuild it through the factory, which
        // now records a compile error.
        releaseModelChecker();
        build = Build::COMPILE_ERROR;
        try {
            requireModelChecker();
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            // The message arrives as recorded, with its dot not doubled, since it is not printed
            // as a diagnostic entry.
            EXPECT_EQ(e.getMessage(), "$Compile.error");
        }
        EXPECT_TRUE(modelCheckerCache().isEmpty());
        // After the failed rebuild the current model holds no errors and no warnings, though the
        // clean load left the template's warning.
        EXPECT_FALSE(getLoadedModel()->hasErrors());
        EXPECT_TRUE(getLoadedModel()->getWarnings().empty());
        build = Build::CLEAN;
        EXPECT_NE(ensureModelChecker(), nullptr);
    }

    TEST_F(Loading, HandlerReadsTheBodyFirst)
    {
        KIVO::TimedAutomataSystem* before = previous();
        {
            // Without the terminating "." line the body is incomplete. The handler throws
            // ProtocolError before writing anything and keeps the previous model.
            RedirectedIo io(document("int a;") + "\n");  // no terminator
            try {
                newXMLSystem2();
                ADD_FAILURE() << "no error";
            } catch (const ProtocolError& e) {
                EXPECT_EQ(e.getMessage(), "Protocol violation when receiving system");
            }
            EXPECT_EQ(io.output(), "");
        }
        EXPECT_EQ(getLoadedModel(), before);
        RedirectedIo io(document("int a;") + "\n.\nversion\n");
        newXMLSystem2();
        EXPECT_EQ(io.output(), "ok\n" + WARNING_ENTRY + ".\n1\ni .\nt(0) x .\nP\nP\n.\n.\n");
        // The handler reads only up to the "." line, leaving the following command for the loop.
        EXPECT_EQ(io.rest(), "version\n");
    }
}
