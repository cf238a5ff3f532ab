/*
 * Tests how the server handles options. setOptions reads "name value" lines from redirected input
 * up to a "." line. The tests also cover lookupOption's exact-name lookup and the one-line reply
 * of version. Each table case puts a start value into the global serverOptions and holds a dummy
 * object in the model checker cache. It then runs setOptions and compares the reply or the
 * ProtocolError message, the resulting options, whether the cache was emptied and what input is
 * left unread. The global options are reset to their start values at the end, so tests that run
 * later see no leftover settings.
 */
#include "redirected_io.h"
#include "server/model_checker_cache.h"
#include "server/options.h"
#include "server/protocol_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using server::lookupOption;
using server::modelCheckerCache;
using server::OPTION_EXTRAPOLATION;
using server::OPTION_HASHSIZE;
using server::OPTION_ORDER;
using server::OPTION_REDUCTION;
using server::OPTION_REPRESENTATION;
using server::OPTION_REUSE;
using server::OPTION_TRACE;
using server::OPTION_ZONE_FORMAT;
using server::OptionCode;
using server::OptionEntry;
using server::ProtocolError;
using server::releaseModelChecker;
using server::ServerOptions;
using server::serverOptions;
using server::setOptions;
using server::version;
using verifier::CheckerOptions;

namespace
{
    // Prints every checker field plus the server's zone format on one line. Two option sets count
    // as equal exactly when this text matches, and a mismatch names the field that differs. Fields
    // not printed here are never compared.
    std::string describe(const ServerOptions& o)
    {
        const CheckerOptions& c = o.checker;
        std::ostringstream text;
        text << "representation=" << c.representation << " order=" << c.order << " traceKind=" << c.traceKind
             << " traceCriterion=" << c.traceCriterion << " reduction=" << c.reduction
             << " hashsize=" << c.hashsize << " reuse=" << c.reuse << " verbose=" << c.verbose
             << " extrapolation=" << c.extrapolation << " zoneFormat=" << o.zoneFormat;
        return text.str();
    }

    using Change = std::function<void(ServerOptions&)>;

    // Used as setUp when a case starts from the start values, and as change when the request must
    // leave the options exactly as they were.
    const Change NONE = [](ServerOptions&) {};

    // One request with everything setOptions is expected to do to the reply, the options, the
    // cache and the input.
    struct Case
    {
        std::string request;  ///< the lines after the command line
        Change setUp;         ///< applied to the start values before the request
        std::string outcome;  ///< "ok" or the ProtocolError message
        Change change;        ///< what the request changes, after setUp
        bool released;        ///< whether the cached checker is released
        // The input that must remain unread once setOptions returns or throws. Empty means the
        // request used up the whole input.
        std::string rest = "";
    };

    // Release follows an actual change, not the request. "order 7" from a start of 1 ends at 0 and
    // releases, but from the start value 0 it changes nothing and keeps the checker. Out-of-range
    // extrapolation and hash sizes leave the value as it was. Hash size is the one option that
    // releases even when unchanged. A failing line keeps the effects of the lines before it.
    const std::vector<Case> CASES = {
        {".\n", NONE, "ok", NONE, false},
        {"order 7\n.\n", [](ServerOptions& o) { o.checker.order = 1; }, "ok",
         [](ServerOptions& o) { o.checker.order = 0; }, true},
        {"order 7\n.\n", NONE, "ok", NONE, false},
        {"order 2\n.\n", NONE, "ok", [](ServerOptions& o) { o.checker.order = 2; }, true},
        {"order    1 2\n.\n", NONE, "ok", [](ServerOptions& o) { o.checker.order = 1; }, true},
        {"order -2147483648\n.\n", NONE, "ok", NONE, false},
        {"reduction 2\n.\n", NONE, "ok", [](ServerOptions& o) { o.checker.reduction = 2; }, true},
        {"reduction 1\n.\n", NONE, "ok", NONE, false},
        {"reduction 3\n.\n", NONE, "Invalid reduction", NONE, false},
        {"representation 3\n.\n", NONE, "ok", [](ServerOptions& o) { o.checker.representation = 3; }, true},
        {"representation 4\n.\n", NONE, "Invalid representation", NONE, false},
        {"representation -1\n.\n", NONE, "Invalid representation", NONE, false},
        {"reuse T\n.\n", NONE, "ok", [](ServerOptions& o) { o.checker.reuse = true; }, true},
        {"reuse True\n.\n", NONE, "ok", [](ServerOptions& o) { o.checker.reuse = true; }, true},
        {"reuse F\n.\n", NONE, "ok", NONE, false},
        {"reuse 0\n.\n", [](ServerOptions& o) { o.checker.reuse = true; }, "ok",
         [](ServerOptions& o) { o.checker.reuse = false; }, true},
        {"reuse t\n.\n", NONE, "Protocol violation: T, F, 0 or 1 expected", NONE, false},
        {"trace 1\n.\n", NONE, "ok", [](ServerOptions& o) { o.checker.traceKind = 1; }, true},
        {"trace 2\n.\n", NONE, "ok",
         [](ServerOptions& o) {
             // The request value is not stored as is: "trace 2" becomes kind 2 with criterion 3.
             o.checker.traceKind = 2;
             o.checker.traceCriterion = 3;
         },
         true},
        {"trace 3\n.\n", NONE, "ok",
         [](ServerOptions& o) {
             // "trace 3" also gives kind 2, but with criterion 1, so the two values differ only in
             // the criterion.
             o.checker.traceKind = 2;
             o.checker.traceCriterion = 1;
         },
         true},
        {"trace 0\n.\n", NONE, "ok", NONE, false},
        {"trace 4\n.\n", NONE, "Invalid setting for trace option", NONE, false},
        {"extrapolation 4\n.\n", NONE, "ok", [](ServerOptions& o) { o.checker.extrapolation = 4; }, true},
        {"extrapolation 5\nextrapolation -1\n.\n", NONE, "ok", NONE, false},
        {"zoneFormat 0\n.\n", NONE, "ok", [](ServerOptions& o) { o.zoneFormat = 0; }, true},
        {"zoneFormat 2\n.\n", NONE, "Invalid zone format", NONE, false},
        // Every accepted hash size releases the checker, an unchanged one too.
        {"hashsize 27\n.\n", NONE, "ok", NONE, true},
        {"hashsize 32 junk\n.\n", NONE, "ok", [](ServerOptions& o) { o.checker.hashsize = 32; }, true},
        {"hashsize 4\nhashsize 33\n.\n", NONE, "ok", NONE, false},
        // Names: unknown, wrong case, or empty (a leading blank) are ignored.
        {"unknown 5\nOrder 1\n order 1\nzoneformat 9\n.\n", NONE, "ok", NONE, false},
        // Lines without a value.
        {"order\n.\n", NONE, "Syntax error", NONE, false},
        {"order   \n.\n", NONE, "Syntax error", NONE, false},
        {"order\t1\n.\n", NONE, "Syntax error", NONE, false},
        {"\n.\n", NONE, "Syntax error", NONE, false},
        {"   \n.\n", NONE, "Syntax error", NONE, false},
        {"order x\n.\n", NONE, "Bad integer value", NONE, false},
        {"hashsize 4294967323\n.\n", NONE, "Bad integer value", NONE, false},
        // Lines have no length limit.
        {"order " + std::string(100000, ' ') + "2\n.\n", NONE, "ok",
         [](ServerOptions& o) { o.checker.order = 2; }, true},
        {"order " + std::string(100000, '9') + "\n.\n", NONE, "Bad integer value", NONE, false},
        {"order 1\r\n.\r\nversion\r\n", NONE, "ok", [](ServerOptions& o) { o.checker.order = 1; }, true,
         "version\r\n"},
        // A failing line: the lines before it stay applied, the rest of the
        // request is dropped up to its "." line, and the next request is intact.
        {"order 1\nreduction 9\nhashsize 5\nreuse T\n.\nversion\n", NONE, "Invalid reduction",
         [](ServerOptions& o) { o.checker.order = 1; }, true, "version\n"},
        {"zoneFormat 5\norder 1\n.\n.\nquit\n", NONE, "Invalid zone format", NONE, false, ".\nquit\n"},
        // The end of input before the "." line: the empty read is no option line.
        {"order 2\n", NONE, "Syntax error", [](ServerOptions& o) { o.checker.order = 2; }, true},
        {"order 2", NONE, "Syntax error", [](ServerOptions& o) { o.checker.order = 2; }, true},
    };

    /// Stands for a cached checker.
    struct Dummy : base::Object
    {
    };
}

TEST(Options, StartValuesDifferFromTheAdvertisedDefaultsWhereDocumented)
{
    // The cases built on NONE rely on these values. For example "hashsize 27" changes nothing,
    // since 27 is already the start value, yet it still releases the checker.
    EXPECT_EQ(
        "representation=1 order=0 traceKind=0 traceCriterion=0 reduction=1 hashsize=27 reuse=0 verbose=0 "
        "extrapolation=0 zoneFormat=1",
        describe(ServerOptions()));
}

TEST(Options, SetOptionsAppliesEachLineAndReleasesTheCheckerOnEveryChange)
{
    for (const Case& c : CASES) {
        // The 100000-character requests are cut to 80 characters so the failure trace stays
        // readable.
        SCOPED_TRACE(c.request.size() > 80 ? c.request.substr(0, 80) + "..." : c.request);
        ServerOptions expected;
        // The order matters. setUp is applied before the copy into the global, and change is
        // applied only to expected, so expected ends up as the start value plus the change.
        c.setUp(expected);
        serverOptions() = expected;
        c.change(expected);
        // A fresh dummy is held before every request, so an empty cache afterwards shows that
        // setOptions itself released it.
        modelCheckerCache().hold(base::Ref<base::Object>(new Dummy()));

        RedirectedIo io(c.request);
        std::string outcome;
        try {
            setOptions();
            outcome = "ok";
            // A request that succeeds is answered with an empty ok frame.
            EXPECT_EQ("ok\n.\n", io.output());
        } catch (const ProtocolError& e) {
            outcome = e.getMessage();
            // A thrown error writes nothing itself; writing the error frame is left to whoever
            // catches it.
            EXPECT_EQ("", io.output());
        }
        EXPECT_EQ(c.outcome, outcome);
        EXPECT_EQ(describe(expected), describe(serverOptions()));
        EXPECT_EQ(c.released, modelCheckerCache().isEmpty());
        EXPECT_EQ(c.rest, io.rest());
        // Empties the cache whatever setOptions did, so the next case's emptiness check sees only
        // its own dummy's fate.
        releaseModelChecker();
    }
    // Restores the start values for tests that run after this one.
    serverOptions() = ServerOptions();
}

TEST(Options, LookupFindsEachOptionOnlyByItsExactName)
{
    struct Case
    {
        const char* name;
        OptionCode code;
    };
    for (const Case& c : {Case{"order", OPTION_ORDER}, Case{"reduction", OPTION_REDUCTION},
                          Case{"representation", OPTION_REPRESENTATION}, Case{"reuse", OPTION_REUSE},
                          Case{"trace", OPTION_TRACE}, Case{"extrapolation", OPTION_EXTRAPOLATION},
                          Case{"zoneFormat", OPTION_ZONE_FORMAT}, Case{"hashsize", OPTION_HASHSIZE}}) {
        // lookupOption takes an explicit length, which strlen supplies here for the NUL-terminated
        // literals.
        const OptionEntry* entry = lookupOption(c.name, std::strlen(c.name));
        ASSERT_NE(nullptr, entry) << c.name;
        EXPECT_EQ(c.code, entry->code) << c.name;
    }
    // Prefixes, extensions, case variants, the empty name and a long unrelated name must each give
    // nullptr rather than a near match.
    for (const char* name : {"", "orde", "orders", "Order", "traces", "hashSize", "zoneformat", "reusE",
                             "representations", "extrapolatio", "aaaaaaaaaaaaaa"}) {
        EXPECT_EQ(nullptr, lookupOption(name, std::strlen(name))) << name;
    }
}

TEST(Options, VersionEndsWithTheDoubledDotAndTheClosingDot)
{
    RedirectedIo io("");
    version();
    const std::string reply = io.output();
    // rfind starting at position 0 can only match at the start, so this checks that the reply
    // begins with the ok line and the version prefix.
    EXPECT_EQ(0u, reply.rfind("ok\nZALMIR version ", 0)) << reply;
    // The last 14 characters follow from escaping: the text "server." gets its dot doubled to
    // "server..", and the closing "." is appended right after it, giving "server...".
    EXPECT_EQ(" -- server...\n", reply.substr(reply.size() - 14)) << reply;
    // Two newlines mean one after "ok" and one after the version text. So the version text holds
    // no newline, and the closing dot sits on the same line as the text.
    EXPECT_EQ(2, std::count(reply.begin(), reply.end(), '\n')) << reply;
}
