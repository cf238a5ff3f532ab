#include "kivo/parser/parser.h"

#include "kivo/parser/parser.hpp"
#include "kivo/parser/scanner.h"

namespace KIVO
{
    namespace
    {
        constexpr int32_t NEW_SYNTAX_MASK = SYNTAX_NEW | SYNTAX_MODEL;
        constexpr int32_t OLD_SYNTAX_MASK = SYNTAX_OLD | SYNTAX_MODEL;
        constexpr int32_t PROPERTY_MASK = SYNTAX_PROPERTY;

        /// Start tokens per part code: new syntax, old syntax.
        constexpr int START_TOKENS[][2] = {
            {T_NEW, T_OLD},
            {T_NEW_DECLARATION, T_OLD_DECLARATION},
            {T_NEW_LOCAL_DECL, T_OLD_LOCAL_DECL},
            {T_NEW_INST, T_OLD_INST},
            {T_NEW_SYSTEM, T_NEW_SYSTEM},
            {T_NEW_PARAMETERS, T_OLD_PARAMETERS},
            {T_NEW_INVARIANT, T_OLD_INVARIANT},
            {T_NEW_SELECT, T_NEW_SELECT},
            {T_NEW_GUARD, T_OLD_GUARD},
            {T_NEW_SYNC, T_NEW_SYNC},
            {T_NEW_ASSIGN, T_OLD_ASSIGN},
            {T_EXPRESSION, T_EXPRESSION},
            {T_PROPERTY, T_PROPERTY},
        };
        constexpr int32_t PART_COUNT = sizeof(START_TOKENS) / sizeof(START_TOKENS[0]);

        /// Whatever way a parse ends, the next one starts clean: no builder
        /// left behind, no start token pending, the scanner out of any comment.
        class ParseScope
        {
        public:
            explicit ParseScope(ParserBuilder* builder) { kivo_builder = builder; }
            ~ParseScope()
            {
                kivo_builder = nullptr;
                kivo_reset_state();
            }
            ParseScope(const ParseScope&) = delete;
            ParseScope& operator=(const ParseScope&) = delete;
        };

        /// Deletes a scanner buffer the entry point created, also when the
        /// parse is left by an exception.
        class BufferScope
        {
        public:
            explicit BufferScope(YY_BUFFER_STATE buffer) : buffer(buffer) {}
            ~BufferScope() { kivo__delete_buffer(buffer); }
            BufferScope(const BufferScope&) = delete;
            BufferScope& operator=(const BufferScope&) = delete;

        private:
            YY_BUFFER_STATE buffer;
        };

        int32_t runParser(ParserBuilder* builder, int32_t syntax, const std::string& path)
        {
            ParseScope scope(builder);
            kivo_syntax = syntax;
            ScanPosition::setPath(builder, path);
            // Until its first match a text's last token is its empty start,
            // so an error at the end of an empty text is placed in that text
            // rather than on the last token of the text read before it.
            kivo_token_range = position_t(ScanPosition::position(), ScanPosition::position());
            return kivo_parse() == 0 ? 0 : -1;
        }
    }

    void selectStartToken(int32_t part, bool newSyntax)
    {
        if (part >= 0 && part < PART_COUNT) {
            kivo_start_token = START_TOKENS[part][newSyntax ? 0 : 1];
        }
    }

    int32_t parseScannerInput(ParserBuilder* builder, bool newSyntax, int32_t part, const std::string& path)
    {
        selectStartToken(part, newSyntax);
        return runParser(builder, newSyntax ? NEW_SYNTAX_MASK : OLD_SYNTAX_MASK, path);
    }

    int32_t parseSystemText(const char* text, ParserBuilder* builder, bool newSyntax, int32_t part,
                            const std::string& path)
    {
        BufferScope buffer(kivo__scan_string(text));
        return parseScannerInput(builder, newSyntax, part, path);
    }

    int32_t parseModelText(const char* text, ParserBuilder* builder, bool newSyntax)
    {
        return parseSystemText(text, builder, newSyntax, PART_MODEL, std::string());
    }

    int32_t parseModelFile(FILE* file, ParserBuilder* builder, bool newSyntax)
    {
        YY_BUFFER_STATE created = kivo__create_buffer(file, 16384);
        BufferScope buffer(created);
        kivo__switch_to_buffer(created);
        return parseScannerInput(builder, newSyntax, PART_MODEL, std::string());
    }

    int32_t parsePropertyText(ParserBuilder* builder)
    {
        kivo_start_token = T_PROPERTY;
        return runParser(builder, PROPERTY_MASK, std::string());
    }

    int32_t parsePropertyString(const char* text, ParserBuilder* builder)
    {
        BufferScope buffer(kivo__scan_string(text));
        return parsePropertyText(builder);
    }
}
