/*
 * Parses the lines of a "setOptions" request, applies them to the process-wide option record, and
 * answers "getOptionsInfo" and "version". Each option line is split at its first blank.
 * lookupOption finds the name in a fixed perfect-hash table, the shared protocol readers parse the
 * value, and store writes it. store releases the cached model checker whenever a stored value
 * changes, so the next check builds a checker from the new record. setOptions applies lines in the
 * order they arrive and, on any failure, drains the request to its "." line before rethrowing.
 */
#include "server/options.h"

#include "base/version.h"
#include "server/model_checker_cache.h"
#include "server/protocol.h"
#include "server/protocol_error.h"

#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

using verifier::CheckerOptions;
using verifier::CRITERION_FASTEST;
using verifier::CRITERION_NONE;
using verifier::CRITERION_SHORTEST;
using verifier::EXTRAPOLATION_AUTOMATIC;
using verifier::EXTRAPOLATION_LOWER_UPPER;
using verifier::ORDER_BREADTH_FIRST;
using verifier::ORDER_DEPTH_FIRST;
using verifier::ORDER_RANDOM_DEPTH_FIRST;
using verifier::REDUCTION_AGGRESSIVE;
using verifier::REDUCTION_NONE;
using verifier::REPRESENTATION_DBM;
using verifier::REPRESENTATION_OVER_APPROXIMATION;
using verifier::TRACE_NONE;
using verifier::TRACE_OPTIMAL;
using verifier::TRACE_SOME;

namespace server
{
    ServerOptions& serverOptions()
    {
        // A function-local static is built with its start values on the first call, and every
        // later call returns the same object, so changes made by setOptions last across requests.
        static ServerOptions options;
        return options;
    }

    // The dots in the XML declaration leave doubled through writeEscaped, so "1.0" is sent as
    // "1..0".
    const char* const OPTIONS_DESCRIPTION =
        "<?xml version='1.0' encoding='UTF-8'?>"
        "<server>"
        "<option name='order' type='choice' default='0' display='m_option_searchOrder'>"
        "<choice name='0' display='m_option_breadthFirst'/>"
        "<choice name='1' display='m_option_depthFirst'/>"
        "<choice name='2' display='m_option_randomDepthFirst'/>"
        "</option>"
        "<option name='reduction' type='choice' default='1' display='m_option_reduction'>"
        "<choice name='0' display='m_option_none'/>"
        "<choice name='1' display='m_option_conservative'/>"
        "<choice name='2' display='m_option_aggressive'/>"
        "</option>"
        "<option name='representation' type='choice' default='0' display='m_option_representation'>"
        "<choice name='0' display='m_option_DBM'/>"
        "<choice name='1' display='m_option_compact'/>"
        "<choice name='2' display='m_option_underApproximation'/>"
        "<choice name='3' display='m_option_overApproximation'/>"
        "</option>"
        "<option name='trace' type='choice' default='0' display='m_option_trace'>"
        "<choice name='0' display='m_option_none'/>"
        "<choice name='1' display='m_option_some'/>"
        "<choice name='2' display='m_option_shortest'/>"
        "<choice name='3' display='m_option_fastest'/>"
        "</option>"
        "<option name='extrapolation' type='choice' default='0' display='m_option_extrapolation'>"
        "<choice name='0' display='m_option_automatic'/>"
        "<choice name='1' display='m_option_none'/>"
        "<choice name='2' display='m_option_difference'/>"
        "<choice name='3' display='m_option_local'/>"
        "<choice name='4' display='m_option_lowerUpper'/>"
        "</option>"
        "<option name='hashsize' type='choice' default='27' display='m_option_hashSize'>"
        "<choice name='25' display='4MB'/>"
        "<choice name='27' display='16MB'/>"
        "<choice name='29' display='64MB'/>"
        "<choice name='31' display='256MB'/>"
        "<choice name='32' display='512MB'/>"
        "</option>"
        "<option name='reuse' type='boolean' default='1' display='m_option_reuse'/>"
        "</server>";

    namespace
    {
        // One slot past the largest reachable slot, which is 20 for "order" (length 5 plus weight
        // 15).
        constexpr std::size_t OPTION_SLOTS = 21;

        // A static perfect hash: the slot of a name is its length plus the weight
        // of its first character.
        constexpr OptionEntry OPTION_TABLE[OPTION_SLOTS] = {
            {nullptr, OPTION_ORDER},
            {nullptr, OPTION_ORDER},
            {nullptr, OPTION_ORDER},
            {nullptr, OPTION_ORDER},
            {nullptr, OPTION_ORDER},
            {"reuse", OPTION_REUSE},
            {nullptr, OPTION_ORDER},
            {nullptr, OPTION_ORDER},
            {"hashsize", OPTION_HASHSIZE},
            {"reduction", OPTION_REDUCTION},
            {"zoneFormat", OPTION_ZONE_FORMAT},
            {nullptr, OPTION_ORDER},
            {nullptr, OPTION_ORDER},
            {"extrapolation", OPTION_EXTRAPOLATION},
            {"representation", OPTION_REPRESENTATION},
            {"trace", OPTION_TRACE},
            {nullptr, OPTION_ORDER},
            {nullptr, OPTION_ORDER},
            {nullptr, OPTION_ORDER},
            {nullptr, OPTION_ORDER},
            {"order", OPTION_ORDER},
        };

        // The weights put each known name in its own slot: "trace" goes to 5 + 10 = 15 while
        // "reuse" stays at 5 + 0 = 5. Any other first character gives a slot of 26 or more, which
        // lookupOption rejects as beyond the table.
        std::size_t firstCharacterWeight(char c)
        {
            switch (c) {
            case 'e':
            case 'h':
            case 'r':
            case 'z':
                return 0;
            case 'o':
                return 15;
            case 't':
                return 10;
            default:
                return 21;
            }
        }

        /// Stores value into field; a change releases the cached checker.
        template <class T>
        void store(T& field, T value)
        {
            // Comparing first keeps a repeated setOptions with unchanged values from releasing the
            // cached checker.
            if (field != value) {
                field = value;
                releaseModelChecker();
            }
        }

        /// Applies one option line other than ".".
        void applyOptionLine(const std::string& line)
        {
            // Only the blank separates: a tab belongs to the name or the value.
            const std::size_t blank = line.find(' ');
            // The value starts after the whole run of blanks that follows the name. A line with no
            // blank, or with only blanks after the name such as "order   ", has no value and is a
            // syntax error even when the name is unknown, because this check comes before the
            // lookup.
            const std::size_t valueStart =
                blank == std::string::npos ? blank : line.find_first_not_of(' ', blank);
            if (valueStart == std::string::npos) {
                throw ProtocolError("Syntax error");
            }
            // The name is the first blank characters of the line; lookupOption also compares
            // lengths, so a name that is only a prefix of a table entry is not found.
            const OptionEntry* option = lookupOption(line.data(), blank);
            if (option == nullptr) {
                return;  // unknown names, and lines that begin with a blank, are ignored
            }
            // The value runs to the end of the line, trailing text included; readInt stops at the
            // first non-digit, so "2 x" reads as 2.
            const std::string_view value = std::string_view(line).substr(valueStart);
            CheckerOptions& record = serverOptions().checker;
            switch (option->code) {
            case OPTION_ORDER: {
                // The protocol offers the first three orders; any other value
                // searches breadth-first.
                const int32_t order = readInt(value);
                store(record.order, order == ORDER_DEPTH_FIRST || order == ORDER_RANDOM_DEPTH_FIRST
                                        ? order
                                        : ORDER_BREADTH_FIRST);
                break;
            }
            case OPTION_REDUCTION: {
                const int32_t reduction = readInt(value);
                // The bounds are the verifier's own enumerators, so the accepted range follows its
                // codes; a value outside them throws before anything is stored.
                if (reduction < REDUCTION_NONE || reduction > REDUCTION_AGGRESSIVE) {
                    throw ProtocolError("Invalid reduction");
                }
                store(record.reduction, reduction);
                break;
            }
            case OPTION_REPRESENTATION: {
                // Refused outside 0 to 3: a checker built with any other value
                // would end the server at the next load.
                const int32_t representation = readInt(value);
                if (representation < REPRESENTATION_DBM
                    || representation > REPRESENTATION_OVER_APPROXIMATION) {
                    throw ProtocolError("Invalid representation");
                }
                store(record.representation, representation);
                break;
            }
            case OPTION_REUSE:
                // readBool sees only the first character of the value, which exists because
                // valueStart points at a non-blank; "True" reads as true and "1x" as true.
                store(record.reuse, readBool(value[0]));
                break;
            case OPTION_TRACE: {
                // The protocol's trace values: none, some, shortest, fastest.
                static constexpr int32_t KIND[] = {TRACE_NONE, TRACE_SOME, TRACE_OPTIMAL, TRACE_OPTIMAL};
                static constexpr int32_t CRITERION[] = {CRITERION_NONE, CRITERION_NONE, CRITERION_SHORTEST,
                                                        CRITERION_FASTEST};
                const int32_t trace = readInt(value);
                if (trace < 0 || trace > 3) {
                    throw ProtocolError("Invalid setting for trace option");
                }
                // Both fields follow from one protocol value: 2 and 3 share the optimal kind and
                // differ only in criterion, so 3 gives TRACE_OPTIMAL with CRITERION_FASTEST. Each
                // store releases the checker on its own change.
                store(record.traceKind, KIND[trace]);
                store(record.traceCriterion, CRITERION[trace]);
                break;
            }
            case OPTION_EXTRAPOLATION: {
                const int32_t extrapolation = readInt(value);
                // An out-of-range value is dropped without an error and leaves the current setting
                // in place.
                if (extrapolation >= EXTRAPOLATION_AUTOMATIC && extrapolation <= EXTRAPOLATION_LOWER_UPPER) {
                    store(record.extrapolation, extrapolation);
                }
                break;
            }
            case OPTION_ZONE_FORMAT: {
                const int32_t zoneFormat = readInt(value);
                if (zoneFormat != 0 && zoneFormat != 1) {
                    throw ProtocolError("Invalid zone format");
                }
                // zoneFormat lives outside the checker record, yet a change still releases the
                // cached checker through store.
                store(serverOptions().zoneFormat, zoneFormat);
                break;
            }
            case OPTION_HASHSIZE: {
                const int32_t hashsize = readInt(value);
                // Values 5 to 32 are accepted, a wider range than the advertised 25 to 32, and
                // other values are ignored without an error. Because store is not used here, the
                // checker is released even when the value is unchanged.
                if (hashsize >= 5 && hashsize <= 32) {
                    record.hashsize = hashsize;
                    releaseModelChecker();
                }
                break;
            }
            }
        }

        /// Reads and drops the lines up to the request's "." line or the end of
        /// input, keeping no more of a line than tells whether it is ".".
        void skipRestOfRequest()
        {
            std::string line;
            // A limit of 2 is enough to tell "." from any longer line, so ".x" keeps ".x" and is
            // skipped. The loop also stops at the end of input.
            while (readLine(line, 2) && line != ".") {
            }
        }
    }

    const OptionEntry* lookupOption(const char* name, std::size_t length)
    {
        // Five and fourteen are the lengths of the shortest and longest table names, so outside
        // them no slot could match; the lower bound also keeps name[0] within the given
        // characters.
        if (length < 5 || length > 14) {
            return nullptr;
        }
        const std::size_t slot = length + firstCharacterWeight(name[0]);
        // Only the default weight of 21 reaches this, since it puts every slot at 26 or more.
        if (slot >= OPTION_SLOTS) {
            return nullptr;
        }
        const OptionEntry& entry = OPTION_TABLE[slot];
        // Filler slots carry OPTION_ORDER only as a placeholder and are rejected by their null
        // name. strlen plus memcmp demand an exact match, so "reply" lands on the "reuse" slot (5
        // + 0) and is still not found.
        if (entry.name == nullptr || std::strlen(entry.name) != length
            || std::memcmp(entry.name, name, length) != 0) {
            return nullptr;
        }
        return &entry;
    }

    void setOptions()
    {
        std::string line;
        try {
            // At the end of input readLine leaves line empty, which is not ".", so applyOptionLine
            // throws "Syntax error" and the loop cannot spin forever.
            for (readLine(line); line != "."; readLine(line)) {
                applyOptionLine(line);
            }
        } catch (...) {
            // One frame for the whole request, also when memory ran out on an
            // overlong line: the front end's next request must not be read as
            // the rest of this one.
            skipRestOfRequest();
            throw;
        }
        // The reply carries no body, only "ok" and the closing "." line.
        std::cout << "ok\n.\n";
    }

    void getOptionsInfo()
    {
        std::cout << "ok\n";
        // writeEscaped doubles each dot and adds the closing "." and newline, so the one-line XML
        // forms a complete terminated body.
        writeEscaped(OPTIONS_DESCRIPTION);
    }

    void version()
    {
        std::cout << "ok\n";
        // The adjacent literals and macros join at compile time into one string, whose dots are
        // then doubled like any other text.
        writeEscaped("ZALMIR version " ZALMIR_VERSION_TEXT ", " ZALMIR_RELEASE_MONTH " " ZALMIR_RELEASE_YEAR
                     " -- server.");
    }
}
