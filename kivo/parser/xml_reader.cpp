/*
 * Reads a model document from XML with libxml2's streaming text reader and drives a ParserBuilder
 * with what it finds. XMLReader makes one forward pass over the document. read() advances one node
 * and keeps ElementPath in step with the open elements, and begin() skips ahead to an expected
 * element without consuming a different one. The read* methods consume nta, declaration, templates
 * (each with locations, initial location and transitions), instantiation and system in that fixed
 * order. Location ids go into a map owned by the reader so that transitions can name their ends,
 * and the text of declarations and labels is parsed with the current element path as its position.
 */
#include "kivo/parser/xml_reader.h"

#include "kivo/exceptions.h"
#include "kivo/parser/parser.h"
#include "kivo/parser/scanner.h"

#include <climits>
#include <cstring>
#include <stdexcept>

namespace KIVO
{
    namespace
    {
        // Indexed by tag code: the order must match the TAG_ constants, since lookupTag returns
        // positions in this array and toString prints TAG_NAMES[tag].
        const char* const TAG_NAMES[TAG_COUNT] = {
            "nta",       "imports",   "declaration", "template", "instantiation", "system",
            "name",      "parameter", "location",    "init",     "transition",    "urgent",
            "committed", "source",    "target",      "label",    "nail"};

        // Length bounds that lookupTag checks before hashing: "nta" is the shortest name and
        // "instantiation" the longest.
        constexpr size_t SHORTEST_TAG = 3;
        constexpr size_t LONGEST_TAG = 13;
        // The highest slot in use is 25: "committed" has length 9 plus 16, the weight of 'm'. The
        // constructor throws if any name lands at or past this size.
        constexpr size_t TAG_SLOTS = 27;

        /// Perfect hash of the tag names: slot = length, plus the weight of the
        /// fourth character for names longer than three characters.
        struct tag_table_t
        {
            // Characters not set below keep weight 0, so an unknown name can still land on a used
            // slot; lookupTag then compares the full name.
            uint8_t weight[256] = {};
            int8_t slot[TAG_SLOTS] = {};

            // Builds the table and proves it free of collisions. Each name is hashed, and a slot
            // that is out of range or already taken throws logic_error. Example: "transition" has
            // length 10, and its fourth character 'n' weighs 14, so it lands in slot 24.
            tag_table_t()
            {
                weight[uint8_t('a')] = 8;
                weight[uint8_t('e')] = 0;
                weight[uint8_t('g')] = 1;
                weight[uint8_t('l')] = 9;
                weight[uint8_t('m')] = 16;
                weight[uint8_t('n')] = 14;
                weight[uint8_t('o')] = 8;
                weight[uint8_t('p')] = 0;
                weight[uint8_t('r')] = 5;
                weight[uint8_t('t')] = 8;
                for (int8_t& entry : slot) {
                    entry = -1;
                }
                for (int32_t tag = 0; tag < TAG_COUNT; ++tag) {
                    const char* name = TAG_NAMES[tag];
                    size_t index = slotOf(name, std::strlen(name));
                    if (index >= TAG_SLOTS || slot[index] != -1) {
                        throw std::logic_error("Tag table is not a perfect hash");
                    }
                    slot[index] = static_cast<int8_t>(tag);
                }
            }

            // Example: "nta" has no fourth character and maps to slot 3. "name" is 4 plus the
            // weight of 'e', which is 0, so slot 4. A length above three requires at least four
            // readable characters.
            size_t slotOf(const char* name, size_t length) const
            {
                size_t index = length;
                if (length > 3) {
                    index += weight[static_cast<unsigned char>(name[3])];
                }
                return index;
            }
        };

        // Built once, on the first call; an exception from the constructor reaches the caller of
        // lookupTag.
        const tag_table_t& tagTable()
        {
            static const tag_table_t table;
            return table;
        }

        /// Elements whose path component carries the element's index.
        bool isIndexed(int32_t tag)
        {
            // toString gives these tags a 1-based sibling count, so the third location under a
            // template prints as location[3]; other tags print bare.
            return tag == TAG_TEMPLATE || tag == TAG_LOCATION || tag == TAG_TRANSITION || tag == TAG_LABEL
                   || tag == TAG_NAIL;
        }

        bool isBlank(unsigned char c)
        {
            return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        }

        bool isLetter(unsigned char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        }

        bool isIdentifierStart(unsigned char c)
        {
            return isLetter(c) || c == '_';
        }

        bool isIdentifierPart(unsigned char c)
        {
            // '$' and '#' are accepted after the first character, but isIdentifierStart does not
            // accept them.
            return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
        }

        /// Part code of a transition label's kind; -1 for kinds not read.
        int32_t transitionLabelPart(const xmlChar* kind)
        {
            struct kind_t
            {
                const char* name;
                int32_t part;
            };
            static const kind_t KINDS[] = {{"invariant", PART_INVARIANT},
                                           {"select", PART_SELECT},
                                           {"guard", PART_GUARD},
                                           {"synchronisation", PART_SYNC},
                                           {"assignment", PART_ASSIGN}};
            // A null kind (the attribute is absent) and any unlisted kind both give -1, so
            // readTransitionLabel consumes such a label without parsing it.
            if (kind != nullptr) {
                for (const kind_t& entry : KINDS) {
                    if (std::strcmp(reinterpret_cast<const char*>(kind), entry.name) == 0) {
                        return entry.part;
                    }
                }
            }
            return -1;
        }

        // xmlChar is unsigned char; this only reinterprets the pointer for the C string functions.
        const char* chars(const xmlChar* text)
        {
            return reinterpret_cast<const char*>(text);
        }
    }

    // ---- ElementPath

    ElementPath::ElementPath()
    {
        // The root level holds the top-level element. It is always present, so back() is valid,
        // and pop() never removes it.
        levels.emplace_back();
    }

    void ElementPath::push(int32_t tag)
    {
        if (tag < 0 || tag >= TAG_COUNT) {
            throw std::logic_error("XPath is corrupted");
        }
        // Marks the tag as the open element at this depth and counts it among its siblings, then
        // opens a level for its children. The count rises before it is printed, so the first
        // location shows as location[1].
        level_t& level = levels.back();
        level.last = tag;
        ++level.count[tag];
        levels.emplace_back();
    }

    int32_t ElementPath::pop()
    {
        // Only the root level is left, so no element is open.
        if (levels.size() < 2) {
            return TAG_NONE;  // nothing is open: the caller sees a mismatch
        }
        // Dropping the child level exposes the parent level, whose last is the element now
        // closing; read() compares it with the name of the current node.
        levels.pop_back();
        return levels.back().last;
    }

    std::string ElementPath::toString(int32_t stop) const
    {
        std::string text;
        // Emits one component per level from the root down. It stops at the first level whose last
        // is negative, or after the component for stop. With a stop that no level holds, the full
        // path comes back, e.g. /nta/template[2]/transition[4]/label[1].
        for (const level_t& level : levels) {
            if (level.last < 0) {
                break;
            }
            if (level.last >= TAG_COUNT) {
                throw std::logic_error("XPath is corrupted");
            }
            text += '/';
            text += TAG_NAMES[level.last];
            if (isIndexed(level.last)) {
                text += '[';
                text += std::to_string(level.count[level.last]);
                text += ']';
            }
            if (level.last == stop) {
                break;
            }
        }
        return text;
    }

    void ElementPath::clear()
    {
        // Resets to the single root level, as after construction.
        levels.clear();
        levels.emplace_back();
    }

    // ---- XMLReader

    bool XMLReader::IdLess::operator()(const xmlChar* left, const xmlChar* right) const
    {
        // strcmp compares as unsigned char: byte-wise order.
        return std::strcmp(chars(left), chars(right)) < 0;
    }

    void XMLReader::FreeTextReader::operator()(xmlTextReaderPtr reader) const
    {
        xmlFreeTextReader(reader);
    }

    // Frees strings that libxml2 allocates, such as the results of xmlTextReaderGetAttribute and
    // xmlTextReaderValue.
    void XMLReader::FreeString::operator()(xmlChar* text) const
    {
        xmlFree(text);
    }

    XMLReader::XMLReader(xmlTextReaderPtr reader, ParserBuilder* builder, bool newSyntax)
        : reader(reader), builder(builder), newSyntax(newSyntax)
    {
        // Advances to the first node so that begin() has a node to inspect.
        read();
    }

    XMLReader::~XMLReader()
    {
        // The map keys are ids taken over by recordName, so they must be freed with xmlFree before
        // the map goes.
        for (auto& entry : locationNames) {
            xmlFree(const_cast<xmlChar*>(entry.first));
        }
        locationNames.clear();
        reader.reset();
        path.clear();
    }

    int32_t XMLReader::lookupTag(const char* name, size_t length)
    {
        // Names shorter or longer than every tag are refused before hashing.
        if (name == nullptr || length < SHORTEST_TAG || length > LONGEST_TAG) {
            return -1;
        }
        const tag_table_t& table = tagTable();
        size_t index = table.slotOf(name, length);
        if (index >= TAG_SLOTS || table.slot[index] < 0) {
            return -1;
        }
        int32_t tag = table.slot[index];
        const char* entry = TAG_NAMES[tag];
        // A slot only narrows the search. Both the prefix and the terminator are checked, so a
        // name that merely shares a slot or a prefix with a tag never matches it.
        if (std::strncmp(entry, name, length) != 0 || entry[length] != '\0') {
            return -1;
        }
        return tag;
    }

    int32_t XMLReader::nodeType()
    {
        return xmlTextReaderNodeType(reader.get());
    }

    bool XMLReader::isEmptyElement()
    {
        return xmlTextReaderIsEmptyElement(reader.get()) == 1;
    }

    int32_t XMLReader::currentTag()
    {
        const xmlChar* name = xmlTextReaderConstLocalName(reader.get());
        // Any element whose local name is not in TAG_NAMES aborts reading with runtime_error. Only
        // the local name is looked up, so a namespace prefix plays no part.
        int32_t tag = name == nullptr ? -1 : lookupTag(chars(name), std::strlen(chars(name)));
        if (tag < 0) {
            throw std::runtime_error("Unknown tag in XML file");
        }
        return tag;
    }

    void XMLReader::read()
    {
        int32_t type = nodeType();
        // Leaving an element closes it in the path. That happens at its end tag, or when moving
        // past an empty element, which has no end node. The closed tag must equal this node's
        // name, or the document is rejected.
        if (type == XML_READER_TYPE_END_ELEMENT || (type == XML_READER_TYPE_ELEMENT && isEmptyElement())) {
            if (path.pop() != currentTag()) {
                throw std::runtime_error("Invalid nesting in XML document");
            }
        }
        // End of input (0) and a parse error (-1) both throw, because every caller of read()
        // expects another node.
        if (xmlTextReaderRead(reader.get()) != 1) {
            throw std::runtime_error("Unexpected end of XML document");
        }
        // Each new element is pushed on arrival, so path and elementTag describe the element the
        // reader stands on.
        if (nodeType() == XML_READER_TYPE_ELEMENT) {
            elementTag = currentTag();
            path.push(elementTag);
        }
    }

    bool XMLReader::begin(int32_t tag, bool skipEmpty)
    {
        // Skips text, comments and end tags (closing their elements through read()) until it
        // stands on an element. A different element is left unconsumed and gives false, so callers
        // can probe optional elements in sequence. With skipEmpty, an empty matching element is
        // stepped over and the search goes on.
        for (;;) {
            if (nodeType() == XML_READER_TYPE_ELEMENT) {
                if (elementTag != tag) {
                    return false;
                }
                if (!skipEmpty || !isEmptyElement()) {
                    return true;
                }
            }
            read();
        }
    }

    const char* XMLReader::currentText()
    {
        // With XML_PARSE_NOCDATA a CDATA section arrives as text; a node of
        // blanks only has a white-space type and is no text.
        int32_t type = nodeType();
        if (type != XML_READER_TYPE_TEXT && type != XML_READER_TYPE_CDATA) {
            return nullptr;
        }
        return chars(xmlTextReaderConstValue(reader.get()));
    }

    const char* XMLReader::enterText()
    {
        // An empty element has nothing inside it: the node after it belongs
        // to its parent and is never taken for its text.
        bool empty = isEmptyElement();
        read();
        // For a non-empty element the reader now stands on its first child; a child that is an
        // element, a comment or white space gives nullptr. The returned pointer belongs to the
        // reader and lasts only until the next read.
        return empty ? nullptr : currentText();
    }

    XMLReader::xml_string_t XMLReader::attribute(const char* name)
    {
        // Returns an owned copy, null when the attribute is absent; xml_string_t frees it.
        return xml_string_t(xmlTextReaderGetAttribute(reader.get(), reinterpret_cast<const xmlChar*>(name)));
    }

    void XMLReader::placeAt(const std::string& elementPath)
    {
        // Positions builder reports at the given element path, so the errors raised next refer to
        // that element.
        ScanPosition::setPath(builder, elementPath);
        ScanPosition::advance(builder, 1);
    }

    const std::string& XMLReader::getName(const xmlChar* id) const
    {
        // A missing ref and an unknown id throw the same runtime_error.
        if (id == nullptr) {
            throw std::runtime_error("Missing reference");
        }
        auto found = locationNames.find(id);
        if (found == locationNames.end()) {
            throw std::runtime_error("Missing reference");
        }
        return found->second.name;
    }

    bool XMLReader::recordName(xml_string_t id, const std::string& name)
    {
        // The lookup compares the id text through IdLess, not the pointers.
        auto found = locationNames.find(id.get());
        if (found != locationNames.end()) {
            // Templates may reuse each other's ids: the later location takes
            // the id over, so a template's transitions reach its own locations.
            const bool sameTemplate = found->second.templateNumber == templateNumber;
            found->second = location_ref_t{name, templateNumber};
            // True only when the id repeats within the current template. The incoming copy is then
            // freed by xml_string_t, since the map keeps its earlier key.
            return sameTemplate;
        }
        locationNames.emplace(id.get(), location_ref_t{name, templateNumber});
        id.release();  // the map owns the id now
        return false;
    }

    int32_t XMLReader::parseText(const char* text, int32_t part)
    {
        // The full current path, e.g. /nta/template[1]/transition[2]/label[1], goes along as the
        // position of the parsed text.
        return parseSystemText(text, builder, newSyntax, part, path.toString(TAG_NONE));
    }

    void XMLReader::readModel()
    {
        // The root must be nta. An empty nta is stepped over by skipEmpty, which leaves nothing to
        // find.
        if (!begin(TAG_NTA, true)) {
            throw std::runtime_error("Missing nta element");
        }
        // Steps into nta. The children are read in this fixed order; an element out of that order
        // makes the optional reads before it find nothing.
        read();
        readDeclaration();
        while (readTemplate()) {
        }
        readInstantiation();
        readSystem();
        builder->finish();
    }

    bool XMLReader::readDeclaration()
    {
        // Optional, and an empty declaration is skipped; used both at top level and inside a
        // template.
        if (!begin(TAG_DECLARATION, true)) {
            return false;
        }
        if (const char* text = enterText()) {
            parseText(text, PART_DECLARATION);
        }
        return true;
    }

    int32_t XMLReader::readParameter()
    {
        if (!begin(TAG_PARAMETER, true)) {
            // Zero when the template has no parameter element or it is empty.
            return 0;
        }
        const char* text = enterText();
        return text == nullptr ? 0 : parseText(text, PART_PARAMETERS);
    }

    bool XMLReader::readInstantiation()
    {
        // skipEmpty is false, so an empty instantiation still reaches the parser as empty text.
        if (!begin(TAG_INSTANTIATION, false)) {
            return false;
        }
        const char* text = enterText();
        parseText(text == nullptr ? "" : text, PART_INSTANTIATION);
        return true;
    }

    void XMLReader::readSystem()
    {
        if (begin(TAG_SYSTEM, false)) {
            const char* text = enterText();
            parseText(text == nullptr ? "" : text, PART_SYSTEM);
        } else {
            // Reported at /nta rather than at the node the reader stopped on, and reading
            // continues.
            placeAt(path.toString(TAG_NTA));
            builder->reportErrorf("$Missing_system_tag");
        }
    }

    bool XMLReader::readTemplate()
    {
        if (!begin(TAG_TEMPLATE, true)) {
            return false;
        }
        // Captured before read() moves inside the template, so the reports that follow point at
        // the template element.
        const std::string templatePath = path.toString(TAG_TEMPLATE);
        // Templates are numbered from 1. recordName compares this number to tell a repeated id
        // within one template from reuse across templates.
        ++templateNumber;
        read();
        // A TypeException anywhere in the template is reported and true is still returned, so
        // readModel tries the next template. procEnd is skipped if the exception comes before it.
        try {
            const std::string name = readName();
            readParameter();
            // Set again after readName and readParameter, whose parsing moved the position, so
            // procBegin is placed at the template.
            placeAt(templatePath);
            builder->procBegin(name.c_str());
            readDeclaration();
            while (readLocation()) {
            }
            placeAt(templatePath);
            readInit();
            while (readTransition()) {
            }
            placeAt(templatePath);
            builder->procEnd();
        } catch (const TypeException& error) {
            builder->reportErrorf("%s", error.what());
        }
        return true;
    }

    std::string XMLReader::readName()
    {
        if (!begin(TAG_NAME, true)) {
            return std::string();
        }
        // Steps into name. Only a text or CDATA child counts; anything else gives an empty name.
        read();
        if (currentText() == nullptr) {
            return std::string();
        }
        // xmlTextReaderValue returns an owned copy, which is kept while the name is scanned.
        xml_string_t copy(xmlTextReaderValue(reader.get()));
        if (!copy) {
            return std::string();
        }
        const char* text = chars(copy.get());
        const size_t length = std::strlen(text);
        ScanPosition::setPath(builder, path.toString(TAG_NONE));
        // Reports about the name point at the name element, advanced by the text's length capped
        // to fit int32_t.
        ScanPosition::advance(builder, static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length));

        // Trims blanks on both sides and requires exactly one identifier between them. "  P1 "
        // gives first 2, last 4 and rest 5, which equals the length, so the name is "P1". "1P" has
        // no identifier start, so last stays at first. In "a b", rest stops at 2, short of 3. The
        // last two are invalid.
        size_t first = 0;
        while (first < length && isBlank(text[first])) {
            ++first;
        }
        if (first == length) {
            builder->reportErrorf("Identifier expected");
            return std::string();
        }
        size_t last = first;
        if (isIdentifierStart(text[last])) {
            ++last;
            while (last < length && isIdentifierPart(text[last])) {
                ++last;
            }
        }
        size_t rest = last;
        while (rest < length && isBlank(text[rest])) {
            ++rest;
        }
        if (last == first || rest != length) {
            builder->reportErrorf("Invalid identifier");
            return std::string();
        }
        std::string name(text + first, last - first);
        // Keywords of the old and property syntaxes are refused whatever newSyntax is.
        if (isKeyword(name.c_str(), SYNTAX_OLD | SYNTAX_PROPERTY)) {
            builder->reportErrorf("$Keywords_are_not_allowed_here");
            return std::string();
        }
        return name;
    }

    bool XMLReader::readLocation()
    {
        // skipEmpty is false, so <location id="id0"/> still declares a location, named _id0 by the
        // fallback below.
        if (!begin(TAG_LOCATION, false)) {
            return false;
        }
        try {
            // Taken while the reader still stands on the location, before read() moves inside it,
            // so the path ends at location[n].
            const std::string locationPath = path.toString(TAG_LOCATION);
            xml_string_t id = attribute("id");
            read();
            std::string name = readName();
            bool hasInvariant = false;
            // Every label is consumed, and any invariant that parses successfully marks the
            // location.
            while (begin(TAG_LABEL, true)) {
                if (readLocationLabel()) {
                    hasInvariant = true;
                }
            }
            // urgent is probed before committed, so an urgent element placed after committed is
            // left unread here.
            const bool isUrgent = urgent();
            const bool isCommitted = committed();
            const bool hasId = static_cast<bool>(id);
            // A nameless location gets "_" plus its id, e.g. id "id3" gives "_id3", or just "_"
            // when there is no id.
            if (name.empty()) {
                name = "_";
                if (hasId) {
                    name += chars(id.get());
                }
            }
            // Without an id the location cannot be referred to; it is still
            // declared so that its invariant and marks are checked. An id
            // repeated within one template is legal (the later location takes
            // it over) but leaves the earlier location unreachable by
            // reference: worth a warning, not a refusal.
            const bool duplicateId = hasId && recordName(std::move(id), name);
            // Placed after the children were read, so the reports below and procState refer to the
            // location element.
            placeAt(locationPath);
            if (!hasId) {
                builder->reportErrorf("$Missing_location_id");
            } else if (duplicateId) {
                builder->reportWarningf("$Duplicate_location_id");
            }
            builder->procState(name.c_str(), hasInvariant);
            if (isCommitted) {
                builder->procStateCommit(name.c_str());
            }
            if (isUrgent) {
                builder->procStateUrgent(name.c_str());
            }
        } catch (const TypeException& error) {
            builder->reportErrorf("%s", error.what());
        }
        return true;
    }

    bool XMLReader::readLocationLabel()
    {
        xml_string_t kind = attribute("kind");
        // The kind attribute is read before enterText moves off the label. Only an invariant whose
        // parse returns 0 counts; labels of other kinds are consumed without being parsed.
        const char* text = enterText();
        if (text == nullptr || !kind || std::strcmp(chars(kind.get()), "invariant") != 0) {
            return false;
        }
        return parseText(text, PART_INVARIANT) == 0;
    }

    bool XMLReader::urgent()
    {
        // A mark that is present or absent: the element is consumed and its content ignored.
        if (!begin(TAG_URGENT, false)) {
            return false;
        }
        read();
        return true;
    }

    bool XMLReader::committed()
    {
        if (!begin(TAG_COMMITTED, false)) {
            return false;
        }
        read();
        return true;
    }

    bool XMLReader::readInit()
    {
        // A missing init is reported but the template goes on, since readTemplate ignores the
        // result.
        if (!begin(TAG_INIT, false)) {
            builder->reportErrorf("$Missing_initial_location");
            return false;
        }
        xml_string_t ref = attribute("ref");
        if (!ref) {
            builder->reportErrorf("$Missing_initial_location");
        } else {
            // getName runs outside the try below, so its runtime_error for an unknown ref is not
            // caught here; only procStateInit's TypeException is.
            const std::string& name = getName(ref.get());
            try {
                builder->procStateInit(name.c_str());
            } catch (const TypeException& error) {
                builder->reportErrorf("%s", error.what());
            }
        }
        ref.reset();
        read();
        return true;
    }

    std::string XMLReader::readEnd(int32_t tag, const char* missing)
    {
        // Both ends are mandatory: a missing element throws with the given message, and an unknown
        // ref throws from getName.
        if (!begin(tag, false)) {
            throw std::runtime_error(missing);
        }
        xml_string_t ref = attribute("ref");
        std::string name = getName(ref.get());
        ref.reset();
        read();
        return name;
    }

    std::string XMLReader::readSource()
    {
        return readEnd(TAG_SOURCE, "Missing source element");
    }

    std::string XMLReader::readTarget()
    {
        return readEnd(TAG_TARGET, "Missing target element");
    }

    bool XMLReader::readTransition()
    {
        if (!begin(TAG_TRANSITION, true)) {
            return false;
        }
        try {
            xml_string_t control = attribute("controllable");
            // An absent attribute means controllable. Any value other than exactly "true", such as
            // "false" or "True", means not.
            const bool controllable = !control || std::strcmp(chars(control.get()), "true") == 0;
            control.reset();
            read();
            const std::string source = readSource();
            const std::string target = readTarget();
            // Labels are read between procEdgeBegin and procEdgeEnd, so their parsed text belongs
            // to this edge.
            builder->procEdgeBegin(source.c_str(), target.c_str(), controllable);
            while (readTransitionLabel()) {
            }
            // Nails are stepped over: begin skips the empty ones, and each non-empty one is
            // entered and then left by the reads that follow.
            while (begin(TAG_NAIL, true)) {
                read();
            }
            builder->procEdgeEnd(source.c_str(), target.c_str());
        } catch (const TypeException& error) {
            builder->reportErrorf("%s", error.what());
        }
        return true;
    }

    bool XMLReader::readTransitionLabel()
    {
        // Empty labels are skipped by begin and never reach the parser.
        if (!begin(TAG_LABEL, true)) {
            return false;
        }
        xml_string_t kind = attribute("kind");
        const int32_t part = transitionLabelPart(kind.get());
        kind.reset();
        const char* text = enterText();
        // Text is parsed only for known kinds. The label is consumed either way, so the caller's
        // loop goes on.
        if (text != nullptr && part >= 0) {
            parseText(text, part);
        }
        return true;
    }

    // ---- entry points

    int32_t readXMLModelFromMemory(const char* text, ParserBuilder* builder, bool newSyntax)
    {
        // libxml2 takes an int length; an empty text has no document to read.
        const size_t length = text == nullptr ? 0 : std::strlen(text);
        // Returns -1 without touching builder for null, empty or over-long text.
        if (length == 0 || length > static_cast<size_t>(INT_MAX)) {
            return -1;
        }
        // No network access, no entity substitution, no external DTD: the
        // document comes from outside.
        xmlTextReaderPtr reader = xmlReaderForMemory(text, static_cast<int>(length), nullptr, nullptr,
                                                     XML_PARSE_NOCDATA | XML_PARSE_NONET);
        // Once reading starts, errors arrive as exceptions from readModel, not as return codes.
        if (reader == nullptr) {
            return -1;
        }
        // On return or on an exception, the destructor frees the libxml2 reader and the recorded
        // ids.
        XMLReader xmlReader(reader, builder, newSyntax);
        xmlReader.readModel();
        return 0;
    }

    int32_t readXMLModelFromFile(const char* name, ParserBuilder* builder, bool newSyntax)
    {
        if (name == nullptr) {
            return -1;
        }
        // Unlike the memory entry point, this drops text nodes made only of blanks
        // (XML_PARSE_NOBLANKS); NOCDATA and NONET are as above.
        xmlTextReaderPtr reader =
            xmlReaderForFile(name, nullptr, XML_PARSE_NOCDATA | XML_PARSE_NOBLANKS | XML_PARSE_NONET);
        if (reader == nullptr) {
            return -1;
        }
        XMLReader xmlReader(reader, builder, newSyntax);
        xmlReader.readModel();
        return 0;
    }
}
