/*
 * Shared, immutable type trees: each type_t holds a counted pointer to a type_data_t node whose
 * children carry a label and a child type. Factories build a node with createNode, fill its
 * children and then call settleDepth, so every node knows its height. Queries walk through wrapper
 * nodes (prefixes, RANGE, LABEL, REF) along child 0 to reach the base type. rename and subst never
 * change a node: they rebuild the whole tree with the change applied, and copying a type_t only
 * retains the same node.
 */
#include "kivo/type.h"

#include "kivo/shared_record.h"

#include <boost/format.hpp>

#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>

namespace KIVO
{
    using namespace Constants;

    // One child slot; label holds a field, parameter or type name and stays empty where a kind has
    // no names.
    struct type_child_t
    {
        std::string label;
        type_t type;
    };

    // count starts at 1 when createNode builds the node; copying, assigning and destroying a
    // type_t hand the node to shared_record. expression is set only on the bound holders of a
    // range and on nodes copied from them.
    struct type_data_t
    {
        int32_t count;
        int kind;
        position_t position;
        expression_t expression;
        uint32_t depth;  ///< see type_t::getDepth
        uint32_t childCount;
        std::unique_ptr<type_child_t[]> children;
    };

    namespace
    {
        // One more than the deepest child; saturates rather than wraps, so a
        // depth never looks small again. Every factory that fills children
        // calls it last.
        void settleDepth(type_data_t* node)
        {
            // Example: ARRAY(int, size) with both children at depth 1 gives max 1, so the array
            // gets depth 2; a node without children gets 1.
            uint32_t deepest = 0;
            for (uint32_t i = 0; i < node->childCount; ++i) {
                deepest = std::max(deepest, node->children[i].type.getDepth());
            }
            node->depth = deepest == UINT32_MAX ? deepest : deepest + 1;
        }

        // Kinds that are not prefixes; every other code counts as a prefix.
        bool isPrefixKind(int kind)
        {
            // A kind missing from this list and lying outside the UNKNOWN..FORMULA range is
            // treated as a prefix wrapping child 0.
            switch (kind) {
            case RATE:
            case ARRAY:
            case RANGE:
            case LABEL:
            case RECORD:
            case REF:
            case TYPEDEF:
            case PROCESS:
            case PROCESSSET:
            case INSTANCE:
            case FUNCTION:
                return false;
            default:
                return !(kind >= UNKNOWN && kind <= FORMULA);
            }
        }

        // The walk of strip and is: prefixes, RANGE, LABEL and REF. A wrapper
        // without a child (a malformed prefix) ends the walk.
        bool looksThroughForStrip(const type_data_t* node)
        {
            // The child check keeps the walk from reading children[0] of a node that has no
            // children.
            return node->childCount > 0
                   && (isPrefixKind(node->kind) || node->kind == RANGE || node->kind == LABEL
                       || node->kind == REF);
        }

        // The walk of the record operations: prefixes, LABEL and REF, not RANGE.
        bool looksThroughForRecord(const type_data_t* node)
        {
            // Leaving out RANGE means record look-ups stop at a range node instead of reaching its
            // base.
            return node->childCount > 0
                   && (isPrefixKind(node->kind) || node->kind == LABEL || node->kind == REF);
        }

        // Codes without a word yield null, and toString then prints them as type(N).
        const char* kindWord(int kind)
        {
            switch (kind) {
            case RATE:
                return "rate";
            case CONSTANT:
                return "const";
            case ARRAY:
                return "array";
            case UNKNOWN:
                return "unknown";
            case VOID_TYPE:
                return "void";
            case CLOCK:
                return "clock";
            case INT:
                return "int";
            case BOOL:
                return "bool";
            case SCALAR:
                return "scalar";
            case LOCATION:
                return "location";
            case CHANNEL:
                return "channel";
            case COST:
                return "cost";
            case INVARIANT:
                return "invariant";
            case GUARD:
                return "guard";
            case DIFF:
                return "diff";
            case CONSTRAINT:
                return "constraint";
            case FORMULA:
                return "formula";
            case RANGE:
                return "range";
            case LABEL:
                return "label";
            case RECORD:
                return "struct";
            case REF:
                return "ref";
            case URGENT:
                return "urgent";
            case COMMITTED:
                return "committed";
            case BROADCAST:
                return "broadcast";
            case TYPEDEF:
                return "def";
            case PROCESS:
                return "process";
            case INSTANCE:
                return "instance";
            case FUNCTION:
                return "function";
            default:
                return nullptr;
            }
        }
    }

    // A null type is not constant, and a record is constant only when every field is, so an empty
    // record counts as constant. Any other kind follows child 0: ARRAY(CONSTANT(int), n) is
    // constant because its element is, while a leaf that is not CONSTANT ends in false.
    bool isConstantType(const type_t& type)
    {
        if (type.isNull()) {
            return false;
        }
        if (type.getKind() == CONSTANT) {
            return true;
        }
        if (type.getKind() == RECORD) {
            for (uint32_t i = 0; i < type.size(); ++i) {
                if (!isConstantType(type[i])) {
                    return false;
                }
            }
            return true;
        }
        return type.size() > 0 && isConstantType(type[0]);
    }

    type_t::type_t(type_data_t* data) : data(data) {}

    // Both copy paths share the node rather than duplicating the tree.
    type_t::type_t(const type_t& other) : data(other.data)
    {
        shared_record::retain(data);
    }

    type_t& type_t::operator=(const type_t& other)
    {
        shared_record::assign(data, other.data);
        return *this;
    }

    type_t::~type_t()
    {
        shared_record::release(data);
    }

    // Children start with empty labels and null types, and depth is 1 until the factory calls
    // settleDepth.
    type_t type_t::createNode(int kind, position_t position, uint32_t children)
    {
        auto* node = new type_data_t{1, kind, position, expression_t(), 1, children, nullptr};
        if (children > 0) {
            node->children.reset(new type_child_t[children]);
        }
        return type_t(node);
    }

    int type_t::getKind() const
    {
        // A null type reports UNKNOWN, so kind tests need no null check.
        return data == nullptr ? UNKNOWN : data->kind;
    }

    bool type_t::isUnknown() const
    {
        return getKind() == UNKNOWN;
    }

    bool type_t::isPrefix() const
    {
        return isPrefixKind(getKind());
    }

    // getPosition, getExpression and size read the node directly; they must not be called on a
    // null type.
    position_t type_t::getPosition() const
    {
        return data->position;
    }

    expression_t type_t::getExpression() const
    {
        return data->expression;
    }

    uint32_t type_t::size() const
    {
        return data->childCount;
    }

    uint32_t type_t::getDepth() const
    {
        return data == nullptr ? 0 : data->depth;
    }

    const type_t& type_t::operator[](uint32_t i) const
    {
        // Unlike the walking queries, indexing throws on a null type or an index past the
        // children.
        if (data == nullptr || i >= data->childCount) {
            throw std::out_of_range("type child index out of range");
        }
        return data->children[i].type;
    }

    const std::string& type_t::getLabel(uint32_t i) const
    {
        if (data == nullptr || i >= data->childCount) {
            throw std::out_of_range("type child index out of range");
        }
        return data->children[i].label;
    }

    type_t type_t::strip() const
    {
        // Follows child 0 through prefixes, RANGE, LABEL and REF to the first other node; a null
        // type stays null.
        type_t node = *this;
        while (node.data != nullptr && looksThroughForStrip(node.data)) {
            node = node.data->children[0].type;
        }
        return node;
    }

    bool type_t::is(int k) const
    {
        // Every node on the strip walk is tested, wrappers included: for LABEL over RANGE over
        // INT, is(RANGE) and is(INT) are both true and is(ARRAY) is false.
        const type_data_t* node = data;
        while (node != nullptr) {
            if (node->kind == k) {
                return true;
            }
            if (!looksThroughForStrip(node)) {
                return false;
            }
            node = node->children[0].type.data;
        }
        // Reached a null type: it behaves as UNKNOWN.
        return k == UNKNOWN;
    }

    struct type_access
    {
        // The node reached through prefixes, LABEL and REF.
        static const type_data_t* recordNode(const type_data_t* node)
        {
            while (node != nullptr && looksThroughForRecord(node)) {
                node = node->children[0].type.data;
            }
            return node;
        }
    };

    // Counts the children of the node reached by the record walk; a null type gives 0.
    uint32_t type_t::getRecordSize() const
    {
        const type_data_t* node = type_access::recordNode(data);
        return node == nullptr ? 0 : node->childCount;
    }

    std::string type_t::getRecordLabel(uint32_t i) const
    {
        // An index past the fields or a null type gives an empty label instead of throwing.
        const type_data_t* node = type_access::recordNode(data);
        if (node == nullptr || i >= node->childCount) {
            return std::string();
        }
        return node->children[i].label;
    }

    type_t type_t::getArraySize() const
    {
        // The second child of the reached node is the size of an ARRAY; fewer than two children
        // give a null type.
        const type_data_t* node = type_access::recordNode(data);
        if (node == nullptr || node->childCount < 2) {
            return type_t();
        }
        return node->children[1].type;
    }

    std::pair<expression_t, expression_t> type_t::getRange() const
    {
        // Descends through child 0 of any kind until a RANGE is found; no range, or one with fewer
        // than three children, gives a pair of empty expressions.
        const type_data_t* node = data;
        while (node != nullptr && node->kind != RANGE) {
            node = node->childCount > 0 ? node->children[0].type.data : nullptr;
        }
        if (node == nullptr || node->childCount < 3) {
            return {expression_t(), expression_t()};
        }
        const type_t& lower = node->children[1].type;
        const type_t& upper = node->children[2].type;
        // The bounds live in the expressions of the holder children that createRange builds; a
        // null holder gives an empty bound.
        return {lower.isNull() ? expression_t() : lower.data->expression,
                upper.isNull() ? expression_t() : upper.data->expression};
    }

    type_t type_t::stripArray() const
    {
        // Strips, then keeps entering element types: ARRAY(ARRAY(int, m), n) ends at int, and
        // every element is stripped again on the way.
        type_t node = strip();
        while (node.data != nullptr && node.data->kind == ARRAY && node.data->childCount > 0) {
            node = node.data->children[0].type.strip();
        }
        return node;
    }

    int32_t type_t::findIndexOf(const std::string& name) const
    {
        // Searches the labels of the stripped node and returns the first match, or -1 for a null
        // type or an unknown name.
        type_t stripped = strip();
        if (stripped.data == nullptr) {
            return -1;
        }
        for (uint32_t i = 0; i < stripped.data->childCount; ++i) {
            if (stripped.data->children[i].label == name) {
                return static_cast<int32_t>(i);
            }
        }
        return -1;
    }

    type_t type_t::getSub(uint32_t i) const
    {
        // REF and LABEL are dropped while prefixes are rebuilt around the result, at a default
        // position: prefix P over a record gives P(field i). Past the wrappers, child i of the
        // node itself is returned.
        const int kind = getKind();
        if (data != nullptr && data->childCount > 0) {
            if (kind == REF || kind == LABEL) {
                return data->children[0].type.getSub(i);
            }
            if (isPrefixKind(kind)) {
                return createPrefix(data->children[0].type.getSub(i), kind, position_t());
            }
        }
        return (*this)[i];
    }

    type_t type_t::getElement() const
    {
        // As getSub, for child 0: prefix P over ARRAY(int, n) gives P(int).
        const int kind = getKind();
        if (data != nullptr && data->childCount > 0) {
            if (kind == REF || kind == LABEL) {
                return data->children[0].type.getElement();
            }
            if (isPrefixKind(kind)) {
                return createPrefix(data->children[0].type.getElement(), kind, position_t());
            }
        }
        return (*this)[0];
    }

    bool type_t::isIntegral() const
    {
        // The predicates nest, each accepting what the previous one does: integral, then
        // invariant, guard, constraint and formula.
        return is(INT) || is(BOOL);
    }
    bool type_t::isInvariant() const
    {
        return is(INVARIANT) || isIntegral();
    }
    bool type_t::isGuard() const
    {
        return is(GUARD) || isInvariant();
    }
    bool type_t::isConstraint() const
    {
        return is(CONSTRAINT) || isGuard();
    }
    bool type_t::isFormula() const
    {
        return is(FORMULA) || isConstraint();
    }

    type_t type_t::rename(const std::string& from, const std::string& to) const
    {
        // Builds a full copy; the only label that changes is child 0 of a LABEL node equal to
        // from, so record field and parameter names keep their text.
        if (data == nullptr) {
            return *this;
        }
        type_t copy = createNode(data->kind, data->position, data->childCount);
        copy.data->expression = data->expression;
        for (uint32_t i = 0; i < data->childCount; ++i) {
            copy.data->children[i].type = data->children[i].type.rename(from, to);
            copy.data->children[i].label = data->children[i].label;
        }
        if (data->kind == LABEL && data->childCount > 0 && data->children[0].label == from) {
            copy.data->children[0].label = to;
        }
        settleDepth(copy.data);
        return copy;
    }

    type_t type_t::subst(symbol_t symbol, expression_t replacement) const
    {
        if (data == nullptr) {
            return *this;
        }
        // Every node is copied, and each non-empty expression on the way is substituted, range
        // bounds included; the depth is then recomputed.
        type_t copy = createNode(data->kind, data->position, data->childCount);
        for (uint32_t i = 0; i < data->childCount; ++i) {
            copy.data->children[i].label = data->children[i].label;
            copy.data->children[i].type = data->children[i].type.subst(symbol, replacement);
        }
        if (!data->expression.empty()) {
            copy.data->expression = data->expression.subst(symbol, replacement);
        }
        settleDepth(copy.data);
        return copy;
    }

    std::string type_t::toString() const
    {
        if (data == nullptr) {
            return "unknown";
        }
        // A node with an expression prints as the quoted expression, which is how range bounds
        // appear.
        if (!data->expression.empty()) {
            return "\"" + data->expression.toString(false) + "\"";
        }
        // Prints an s-expression with labelled children: createLabel(int, "x") gives "(label
        // x:(int))".
        std::string text = "(";
        if (const char* word = kindWord(data->kind)) {
            text += word;
        } else {
            text += (boost::format("type(%1%)") % data->kind).str();
        }
        for (uint32_t i = 0; i < data->childCount; ++i) {
            text += ' ';
            if (!data->children[i].label.empty()) {
                text += data->children[i].label;
                text += ':';
            }
            text += data->children[i].type.toString();
        }
        text += ')';
        return text;
    }

    std::ostream& operator<<(std::ostream& out, const type_t& type)
    {
        return out << type.toString();
    }

    // ---- factories ----

    type_t type_t::createPrimitive(int kind, position_t position)
    {
        return createNode(kind, position, 0);
    }

    type_t type_t::createLabel(type_t type, const std::string& label, position_t position)
    {
        // The label text is kept in the child slot, not in the node.
        type_t node = createNode(LABEL, position, 1);
        node.data->children[0] = {label, type};
        settleDepth(node.data);
        return node;
    }

    type_t type_t::createPrefix(type_t type, int kind, position_t position)
    {
        type_t node = createNode(kind, position, 1);
        node.data->children[0].type = type;
        settleDepth(node.data);
        return node;
    }

    type_t type_t::createTypeName(const std::string& name, type_t type, position_t position)
    {
        // The type name is stored as the label of the single child, the named type.
        type_t node = createNode(TYPEDEF, position, 1);
        node.data->children[0] = {name, type};
        settleDepth(node.data);
        return node;
    }

    type_t type_t::createArray(type_t element, type_t size, position_t position)
    {
        type_t node = createNode(ARRAY, position, 2);
        node.data->children[0].type = element;
        node.data->children[1].type = size;
        settleDepth(node.data);
        return node;
    }

    type_t type_t::createFunction(type_t result, const std::vector<type_t>& parameters,
                                  const std::vector<std::string>& names, position_t position)
    {
        const uint32_t count = static_cast<uint32_t>(parameters.size());
        // Child 0 is the result and the parameters follow at 1..count; missing names leave empty
        // labels and extra names are ignored.
        type_t node = createNode(FUNCTION, position, count + 1);
        node.data->children[0].type = result;
        for (uint32_t i = 0; i < count; ++i) {
            node.data->children[i + 1].type = parameters[i];
            if (i < names.size()) {
                node.data->children[i + 1].label = names[i];
            }
        }
        settleDepth(node.data);
        return node;
    }

    type_t type_t::createRecord(const std::vector<type_t>& fields, const std::vector<std::string>& names,
                                position_t position)
    {
        // One child per field; the names are matched to fields as in createFunction.
        const uint32_t count = static_cast<uint32_t>(fields.size());
        type_t node = createNode(RECORD, position, count);
        for (uint32_t i = 0; i < count; ++i) {
            node.data->children[i].type = fields[i];
            if (i < names.size()) {
                node.data->children[i].label = names[i];
            }
        }
        settleDepth(node.data);
        return node;
    }

    type_t type_t::createRange(type_t base, expression_t lower, expression_t upper, position_t position)
    {
        // Each bound is held by an UNKNOWN primitive carrying the expression, so subst and
        // toString reach the bounds through the usual child walk.
        type_t node = createNode(RANGE, position, 3);
        type_t lowerHolder = createPrimitive(UNKNOWN, position);
        lowerHolder.data->expression = lower;
        type_t upperHolder = createPrimitive(UNKNOWN, position);
        upperHolder.data->expression = upper;
        node.data->children[0].type = base;
        node.data->children[1].type = lowerHolder;
        node.data->children[2].type = upperHolder;
        settleDepth(node.data);
        return node;
    }

    namespace
    {
        // Child i takes the name and type of the scope's i-th symbol, so the scope's size must
        // equal childCount, as both callers ensure.
        void fillFromScope(type_data_t* node, const scope_t& scope)
        {
            for (uint32_t i = 0; i < node->childCount; ++i) {
                symbol_t symbol = scope[static_cast<int32_t>(i)];
                node->children[i] = {symbol.getName(), symbol.getType()};
            }
        }
    }

    type_t type_t::createProcess(scope_t scope, position_t position)
    {
        // One labelled child per scope symbol; createInstance builds the same shape under
        // INSTANCE.
        type_t node = createNode(PROCESS, position, static_cast<uint32_t>(scope.getSize()));
        fillFromScope(node.data, scope);
        settleDepth(node.data);
        return node;
    }

    type_t type_t::createInstance(scope_t scope, position_t position)
    {
        type_t node = createNode(INSTANCE, position, static_cast<uint32_t>(scope.getSize()));
        fillFromScope(node.data, scope);
        settleDepth(node.data);
        return node;
    }

    type_t type_t::createProcessSet(type_t type, position_t position)
    {
        // Copies every child, labels included, of the given type, so the set keeps the parameters
        // of its process type; a null type gives a set with no children.
        const uint32_t count = type.isNull() ? 0 : type.data->childCount;
        type_t node = createNode(PROCESSSET, position, count);
        for (uint32_t i = 0; i < count; ++i) {
            node.data->children[i] = type.data->children[i];
        }
        settleDepth(node.data);
        return node;
    }
}
