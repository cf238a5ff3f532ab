#ifndef ZALMIR_KIVO_PARSER_XML_READER_H
#define ZALMIR_KIVO_PARSER_XML_READER_H

// Reading an XML model document (root element "nta") into a builder.
//
// The reader walks the document with libxml2's streaming text reader and
// reports, in document order, the templates, locations (with their urgent
// and committed marks), initial locations and transitions itself; every
// piece of model text (declarations, parameters, labels, instantiation,
// system line) goes to parseSystemText with its part code and element path,
// such as /nta/template[1]/transition[2]/label[1].
//
// Model errors are recorded through the builder and the walk goes on.
// Structural faults of the document end the walk with std::runtime_error:
// "Missing nta element", "Unknown tag in XML file", "Unexpected end of XML
// document" (also any libxml2 error), "Invalid nesting in XML document",
// "Missing source element", "Missing target element", "Missing reference".
//
// The document comes from outside: the reader never uses the network,
// substitutes no entities, loads no external DTD and does not follow the
// "imports" element. Uses the parser's globals: one document at a time.

#include "kivo/parser/builder.h"

#include <libxml/xmlreader.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KIVO
{
    /// Tag codes of the element names the reader knows.
    enum : int32_t
    {
        TAG_NTA = 0,
        TAG_IMPORTS = 1,
        TAG_DECLARATION = 2,
        TAG_TEMPLATE = 3,
        TAG_INSTANTIATION = 4,
        TAG_SYSTEM = 5,
        TAG_NAME = 6,
        TAG_PARAMETER = 7,
        TAG_LOCATION = 8,
        TAG_INIT = 9,
        TAG_TRANSITION = 10,
        TAG_URGENT = 11,
        TAG_COMMITTED = 12,
        TAG_SOURCE = 13,
        TAG_TARGET = 14,
        TAG_LABEL = 15,
        TAG_NAIL = 16,
        TAG_COUNT = 17,
        TAG_NONE = 17  ///< carried by no element: toString renders every open element
    };

    /// The open elements of the document: one level per open element plus
    /// one for the children of the innermost, each knowing which child it
    /// met last and how many children of each tag it has met.
    class ElementPath
    {
    public:
        /// Starts with one empty level (the document).
        ElementPath();
        /// A child with this tag starts: counted in the innermost level, and
        /// a new empty level opens. Throws std::logic_error "XPath is
        /// corrupted" for a code outside 0 to 16.
        void push(int32_t tag);
        /// Closes the innermost level; returns the tag of the element just
        /// closed, or TAG_NONE when no element was open.
        int32_t pop();
        /// "/nta/template[2]/location[1]/name": one component per open
        /// element, from the root, ending with the first whose tag is `stop`;
        /// template, location, transition, label and nail carry their index
        /// among the same-named siblings met so far, counted from 1.
        std::string toString(int32_t stop) const;
        /// Back to the single empty level.
        void clear();

    private:
        struct level_t
        {
            int32_t last = -1;  ///< tag of the child met last; -1 for none yet
            uint32_t count[TAG_COUNT] = {};
        };
        std::vector<level_t> levels;
    };

    /// Walks one document; used through the entry points below.
    class XMLReader
    {
    public:
        /// Takes ownership of the libxml2 reader (freed also when this
        /// constructor throws) and moves to the first node.
        XMLReader(xmlTextReaderPtr reader, ParserBuilder* builder, bool newSyntax);
        /// Frees the recorded ids and the libxml2 reader.
        virtual ~XMLReader();

        XMLReader(const XMLReader&) = delete;
        XMLReader& operator=(const XMLReader&) = delete;

        /// Reads the document up to its system element's text and calls the
        /// builder's finish. Nothing after the system text is read.
        void readModel();

        /// Tag code of name[0, length), or -1 when it is no known element name.
        static int32_t lookupTag(const char* name, size_t length);

    private:
        struct IdLess
        {
            bool operator()(const xmlChar* left, const xmlChar* right) const;
        };
        struct FreeTextReader
        {
            void operator()(xmlTextReaderPtr reader) const;
        };
        struct FreeString
        {
            void operator()(xmlChar* text) const;
        };
        /// A string libxml2 handed over, freed with xmlFree.
        using xml_string_t = std::unique_ptr<xmlChar, FreeString>;

        /// A recorded location id: the name it stands for and the template
        /// (counted from 1) whose location recorded it last.
        struct location_ref_t
        {
            std::string name;
            uint32_t templateNumber;
        };

        std::unique_ptr<xmlTextReader, FreeTextReader> reader;
        /// Location id -> location, for the whole document: never cleared
        /// between templates, a later location of the same id takes it over.
        /// The ids are owned here and freed with xmlFree.
        std::map<const xmlChar*, location_ref_t, IdLess> locationNames;
        /// Templates begun so far.
        uint32_t templateNumber = 0;
        ParserBuilder* builder;
        bool newSyntax;
        ElementPath path;
        /// Tag of the current node while it is an element start.
        int32_t elementTag = -1;

        /// Moves to the next node, keeping the element path.
        void read();
        /// Moves to the next element start; true when it is `tag` (and, with
        /// skipEmpty, not empty); otherwise it stays current and unread.
        bool begin(int32_t tag, bool skipEmpty);
        /// Tag of the current element (start or end); throws for unknown names.
        int32_t currentTag();
        int32_t nodeType();
        bool isEmptyElement();
        /// The current node's text when it is a text node; owned by libxml2,
        /// valid until the next read.
        const char* currentText();
        /// Steps into the current element; its text, or nullptr when its
        /// first node is no text (or the element is empty).
        const char* enterText();
        xml_string_t attribute(const char* name);
        /// Starts a one-character text at the path, so that what the builder
        /// is told next is placed at that element.
        void placeAt(const std::string& elementPath);
        /// The name recorded for the id; std::runtime_error "Missing
        /// reference" for none or an unknown id.
        const std::string& getName(const xmlChar* id) const;
        /// Records name for id in the current template, replacing what the
        /// id stood for before; true when a location of the same template
        /// already had the id.
        bool recordName(xml_string_t id, const std::string& name);
        /// parseSystemText with the full element path; 0 accepted, -1 given up.
        int32_t parseText(const char* text, int32_t part);

        bool readDeclaration();
        int32_t readParameter();
        bool readInstantiation();
        void readSystem();
        bool readTemplate();
        std::string readName();
        bool readLocation();
        bool readLocationLabel();
        bool urgent();
        bool committed();
        bool readInit();
        bool readTransition();
        bool readTransitionLabel();
        std::string readSource();
        std::string readTarget();
        std::string readEnd(int32_t tag, const char* missing);
    };

    /// Reads the zero-terminated document into the builder. -1 for an empty
    /// text or when libxml2 gives no reader (no callback is made); otherwise
    /// 0 once the system element was reached, even when model errors were
    /// recorded. The structural exceptions above pass to the caller.
    int32_t readXMLModelFromMemory(const char* text, ParserBuilder* builder, bool newSyntax);

    /// As readXMLModelFromMemory, over the named file; -1 when it cannot be
    /// opened. Text nodes of blanks only are dropped.
    int32_t readXMLModelFromFile(const char* name, ParserBuilder* builder, bool newSyntax);
}

#endif
