/*
 * Tests the server's command loop. lookupCommand must match command names exactly, including
 * explicit lengths and embedded NUL bytes. writeErrorFrameFor turns each kind of exception into an
 * "error" frame and decides whether the server goes on, and faults of the user's model also drop
 * the cached checker. serve stops at "quit", releasing the checker and the loaded model.
 * RedirectedIo supplies the input lines and captures the output, and modelCheckerCache is
 * process-wide, so each case empties it again.
 */
#include "base/fatal_exception.h"
#include "base/user_fault.h"
#include "model/exceptions.h"
#include "redirected_io.h"
#include "server/command_loop.h"
#include "server/model_checker_cache.h"
#include "server/protocol_error.h"
#include "server/server_state.h"
#include "verifier/abstract_job.h"
#include "verifier/system_exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

using model::BroadcastOverflow;
using model::Bug;
using model::CannotEvaluateExpression;
using model::CompileError;
using model::InitialStateUndefinedException;
using model::RuntimeError;

using server::AfterError;
using server::Command;
using server::getLoadedModel;
using server::InputError;
using server::lookupCommand;
using server::modelCheckerCache;
using server::ProtocolError;
using server::releaseModelChecker;
using server::serve;
using server::setLoadedModel;
using server::writeErrorFrameFor;
using verifier::AbstractJob;
using verifier::JOB_ERROR;
using verifier::JOB_MAYBE_SATISFIED;
using verifier::JOB_NOT_RUN;
using verifier::JOB_NOT_SATISFIED;
using verifier::JOB_RUNNING;
using verifier::JOB_SATISFIED;
using verifier::SystemException;

// The engine reports through the job interface; the server implements it.
static_assert(std::is_abstract_v<AbstractJob> && std::is_base_of_v<base::Object, AbstractJob>);
// Fixes the numeric value of each job state, so any renumbering fails to compile.
static_assert(JOB_NOT_RUN == 0 && JOB_RUNNING == 1 && JOB_SATISFIED == 2 && JOB_NOT_SATISFIED == 3
              && JOB_MAYBE_SATISFIED == 4 && JOB_ERROR == 5);

namespace
{
    /// Stands for a cached checker: counts its destructions.
    struct CountedObject : base::Object
    {
        // Keeps a reference to the caller's counter, so the counter must outlive the object; the
        // destructor increments it once.
        explicit CountedObject(int& destroyed) : destroyed(destroyed) {}
        ~CountedObject() override { ++destroyed; }
        int& destroyed;
    };

    /// Fault types that the command loop has never heard of: being the
    /// user's fault is enough, whatever standard base carries the message.
    struct UnheardOfRuntimeFault : base::UserFaultOf<std::runtime_error>
    {
        // Carries its message through the runtime_error base. Only being a user fault, not its
        // concrete type, should decide how the loop treats it.
        UnheardOfRuntimeFault() : UserFaultOf("$Unheard_of_fault") {}
    };
    struct UnheardOfFault : std::exception, base::UserFault
    {
        // Derives from std::exception and UserFault separately and supplies the message through
        // what() alone.
        const char* what() const noexcept override { return "$Another_unheard_of_fault"; }
    };
}

TEST(CommandLoop, LookupFindsEachCommandOnlyByItsExactName)
{
    // Every known name is found with exactly that spelling. Only quit has no handler, since the
    // loop itself ends on it.
    for (const char* name : {"quit", "version", "setOptions", "newXMLSystem2", "getOptionsInfo", "modelCheck",
                             "getTransitions", "getInitialState"}) {
        const Command* command = lookupCommand(name, std::strlen(name));
        ASSERT_NE(nullptr, command) << name;
        EXPECT_STREQ(name, command->name);
        EXPECT_EQ(std::string(name) == "quit", command->handler == nullptr);
    }
    // Near misses of every kind: case, extra or missing characters, a name
    // that lands in an occupied slot, lengths outside the table.
    for (const char* line :
         {"Quit", "quit ", " quit", "qui", "versioN", "versions", "setOption", "setOptionz", "getOptionsinfo",
          "getOptionsInfo2", "modelcheck", "newXMLSystem", "getTransition", "getInitialStates", "sets",
          "abcdefghijklmnopq", ".", "ver\0ion"}) {
        // Each near miss is passed with its strlen length. For "ver\0ion" that length is 3, so
        // only "ver" is looked up.
        EXPECT_EQ(nullptr, lookupCommand(line, std::strlen(line))) << line;
    }
    // A line that shares its slot and its length with a name.
    EXPECT_EQ(nullptr, lookupCommand("vers\0on", 7));
    // Slot arithmetic past the end of the table: 15 characters, weight 21.
    EXPECT_EQ(nullptr, lookupCommand("abcdefghijklmno", 15));
}

TEST(CommandLoop, EachExceptionGetsItsFrameAndDecidesWhetherTheServerGoesOn)
{
    struct Case
    {
        std::exception_ptr error;
        std::string frame;
        AfterError after;
        bool releasesChecker;
    };
    // Each case gives the exception, the exact frame, whether the server continues or exits, and
    // whether the cached checker is released. Internal faults exit and keep the checker for
    // releaseModelChecker below.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(ProtocolError("No system received")), "error\nNo system received\n.\n",
         AfterError::CONTINUE, false},
        {std::make_exception_ptr(InputError("$syntax_error")), "error\n$syntax_error\n.\n",
         AfterError::CONTINUE, false},
        {std::make_exception_ptr(std::bad_alloc()),
         "error\nOut of memory. See \nhttps://zalmir.example.org/help/out-of-memory\nfor more "
         "information.\n.\n",
         AfterError::CONTINUE, false},
        // Faults of the user's model: reported, checker released, server stays.
        {std::make_exception_ptr(InitialStateUndefinedException()),
         std::string("error\n") + InitialStateUndefinedException().what() + "\n.\n", AfterError::CONTINUE,
         true},
        {std::make_exception_ptr(BroadcastOverflow()), "error\n$Combinatorial_explosion_caused_overflow\n.\n",
         AfterError::CONTINUE, true},
        {std::make_exception_ptr(CompileError("$Invalid_guard", 3, 9)), "error\n$Invalid_guard\n.\n",
         AfterError::CONTINUE, true},
        {std::make_exception_ptr(CannotEvaluateExpression("Division by zero", 1, 2)),
         "error\nDivision by zero\n.\n", AfterError::CONTINUE, true},
        {std::make_exception_ptr(RuntimeError("$Too_many_locations")), "error\n$Too_many_locations\n.\n",
         AfterError::CONTINUE, true},
        {std::make_exception_ptr(SystemException("$Cannot_use_%s", "this")), "error\n$Cannot_use_this\n.\n",
         AfterError::CONTINUE, true},
        {std::make_exception_ptr(UnheardOfRuntimeFault()), "error\n$Unheard_of_fault\n.\n",
         AfterError::CONTINUE, true},
        {std::make_exception_ptr(UnheardOfFault()), "error\n$Another_unheard_of_fault\n.\n",
         AfterError::CONTINUE, true},
        // Internal faults end the server with status 1; only the root makes
        // the difference: the overflow's message without it is one of them.
        {std::make_exception_ptr(base::FatalException("$Combinatorial_explosion_caused_overflow")),
         "error\n$Combinatorial_explosion_caused_overflow\n.\n", AfterError::EXIT, false},
        {std::make_exception_ptr(Bug("Priority-order not total")), "error\nPriority-order not total\n.\n",
         AfterError::EXIT, false},
        {std::make_exception_ptr(std::logic_error(std::string(300, 'L'))),
         "error\n" + std::string(255, 'L') + "\n.\n", AfterError::EXIT, false},
        {std::make_exception_ptr(42), "error\nInternal error\n.\n", AfterError::EXIT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        int destroyed = 0;
        // A fresh counted checker is placed in the cache before each case, so destroyed counts
        // only this case's release.
        modelCheckerCache().hold(base::Ref<base::Object>(new CountedObject(destroyed)));
        RedirectedIo io("");
        EXPECT_EQ(c.after, writeErrorFrameFor(c.error));
        EXPECT_EQ(c.frame, io.output());
        EXPECT_EQ(c.releasesChecker, modelCheckerCache().isEmpty());
        EXPECT_EQ(c.releasesChecker ? 1 : 0, destroyed);
        // Releasing afterwards must bring the count to exactly 1, whether or not the frame writer
        // released the checker first.
        releaseModelChecker();
        EXPECT_EQ(1, destroyed);
    }
}

TEST(CommandLoop, QuitEndsTheLoopAndReleasesTheCheckerAndTheSystemBeforeServeReturns)
{
    int destroyed = 0;
    modelCheckerCache().hold(base::Ref<base::Object>(new CountedObject(destroyed)));
    setLoadedModel(std::make_unique<KIVO::TimedAutomataSystem>());
    RedirectedIo io("\nnope\nquit\nversion\n");
    EXPECT_EQ(0, serve());
    EXPECT_EQ("ok\n.\nerror\nnope: Unknown command\n.\n", io.output());
    // The checker is destroyed once and the loaded model is cleared before serve returns 0.
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(nullptr, getLoadedModel());
    EXPECT_EQ("version\n", io.rest());
}
