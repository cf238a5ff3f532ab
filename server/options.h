#ifndef ZALMIR_SERVER_OPTIONS_H
#define ZALMIR_SERVER_OPTIONS_H

#include "verifier/checker_options.h"

#include <cstddef>
#include <cstdint>

namespace server
{
    /// The protocol options of the process.
    struct ServerOptions
    {
        /// The record a model checker copies when it is built.
        verifier::CheckerOptions checker;
        /// How zones are written in states, outside the record (a checker does
        /// not copy it): 0 every finite bound, 1 a minimal set of constraints.
        int32_t zoneFormat = 1;
    };

    /// The one option record of the process, with its start values until
    /// "setOptions" changes it.
    ServerOptions& serverOptions();

    /// Codes of the options, as the option table names them.
    enum OptionCode : int32_t
    {
        OPTION_ORDER = 0,
        OPTION_REDUCTION = 1,
        OPTION_REPRESENTATION = 2,
        OPTION_REUSE = 3,
        OPTION_TRACE = 4,
        OPTION_EXTRAPOLATION = 5,
        OPTION_ZONE_FORMAT = 6,
        OPTION_HASHSIZE = 7,
    };

    struct OptionEntry
    {
        const char* name;
        OptionCode code;
    };

    /// The entry of the option named by the first length characters of name
    /// (compared exactly and case-sensitively), or null. Allocates nothing.
    const OptionEntry* lookupOption(const char* name, std::size_t length);

    /// Handler of "setOptions": reads option lines up to a line "." and applies
    /// each as it is read; the reply is "ok", ".". A failing line throws
    /// ProtocolError after the rest of the request, up to its "." line, has been
    /// read and dropped; the lines before it stay applied. Every change of a
    /// value releases the cached model checker ("hashsize": every accepted value).
    void setOptions();

    /// Handler of "getOptionsInfo": "ok", then the one-line XML description of
    /// the advertised options as dot-doubled text.
    void getOptionsInfo();

    /// Handler of "version": "ok", then the product's version line, dot-doubled.
    void version();

    /// The XML description that "getOptionsInfo" sends, before dot doubling.
    extern const char* const OPTIONS_DESCRIPTION;
}

#endif
