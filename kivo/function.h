#ifndef ZALMIR_KIVO_FUNCTION_H
#define ZALMIR_KIVO_FUNCTION_H

#include "kivo/expression.h"
#include "kivo/symbols.h"
#include "kivo/type.h"

#include <list>
#include <set>

namespace KIVO
{
    class BlockStatement;

    /// A declared variable or constant. Its symbol's user data points back to
    /// this record, so the record never moves once declared.
    struct variable_t : public record_t
    {
        symbol_t symbol;
        expression_t initialiser;  ///< empty when none was given

        variable_t() : record_t(VARIABLE_RECORD) {}
        static bool isRecordKind(record_kind_t kind) { return kind == VARIABLE_RECORD; }
    };

    /// A declared function. Its symbol (of a FUNCTION type) carries this record
    /// as user data, so the record never moves once declared. It owns its
    /// body and is therefore not copyable.
    struct function_t : public record_t
    {
        symbol_t symbol;
        std::set<symbol_t> changes;  ///< symbols the body may write (type checker)
        std::set<symbol_t> depends;  ///< symbols the body may read (type checker)
        /// Variables declared inside the function, loop variables included and
        /// parameters not, in order of declaration.
        std::list<variable_t> variables;
        BlockStatement* body = nullptr;  ///< owned; null until stored

        function_t() : record_t(FUNCTION_RECORD) {}
        function_t(const function_t&) = delete;
        function_t& operator=(const function_t&) = delete;
        /// Deletes the body.
        ~function_t();

        static bool isRecordKind(record_kind_t kind) { return kind == FUNCTION_RECORD; }
    };
}

#endif
