/*
 * Builds the layout tree declared in symbol.h. addSymbol picks a branch by the kind of a declared
 * type and adds one node per name. It then recurses into the referred type of a reference, the
 * single element of an array, the fields of a record, the parameters and frame of a process
 * instance, and the return value and locals of a function. Function locals are gathered by running
 * the function node as a statement visitor over the body, so the two visit methods add children to
 * that node. find searches upward through parents, and offsets are stored relative to the parent
 * and summed on the way up.
 */
#include "compiler/symbol.h"

#include "kivo/function.h"
#include "kivo/system.h"

#include <iostream>
#include <utility>

using namespace KIVO::Constants;
using KIVO::expression_t;
using KIVO::record_t;
using KIVO::scope_t;
using KIVO::symbol_t;
using KIVO::type_t;

namespace compiler
{
    namespace
    {
        /// The record as R, or null when it is of another kind.
        template <class R>
        R* recordAs(record_t* record)
        {
            // The kind is checked before the static_cast, so a record of another kind gives null
            // rather than a pointer of the wrong type.
            return record != nullptr && R::isRecordKind(record->getRecordKind()) ? static_cast<R*>(record)
                                                                                 : nullptr;
        }

        /// The type without its reference wrappers; prefixes and labels around
        /// them are rebuilt. A type without references is returned itself, so
        /// that identity comparisons of types still hold for it.
        type_t withoutReferences(const type_t& type)
        {
            // A null or childless type has nothing to unwrap, and it comes back itself so that
            // identity still holds.
            if (type.isNull() || type.size() == 0) {
                return type;
            }
            const int kind = type.getKind();
            // The reference is dropped entirely, and the recursion also unwraps a reference to a
            // reference.
            if (kind == REF) {
                return withoutReferences(type[0]);
            }
            // Only labels and prefixes are looked through; any other kind, such as an array, comes
            // back unchanged even if references sit inside it.
            if (kind != LABEL && !type.isPrefix()) {
                return type;
            }
            type_t inner = withoutReferences(type[0]);
            // When nothing below changed, the original object is returned instead of an equal
            // copy.
            if (inner == type[0]) {
                return type;
            }
            if (kind == LABEL) {
                return type_t::createLabel(inner, type.getLabel(0), type.getPosition());
            }
            return type_t::createPrefix(inner, kind, type.getPosition());
        }

        /// Whether values of the type hold integer (or boolean) cells.
        bool holdsIntegerData(const type_t& type)
        {
            if (type.isIntegral()) {
                return true;
            }
            if (type.isNull()) {
                return false;
            }
            switch (type.getKind()) {
            // A record holds integer data as soon as one field does; a record with no fields gives
            // false.
            case RECORD:
                for (uint32_t i = 0; i < type.size(); ++i) {
                    if (holdsIntegerData(type[i])) {
                        return true;
                    }
                }
                return false;
            // These kinds give false even though they have children, so no initialiser is attached
            // for them.
            case PROCESS:
            case PROCESSSET:
            case INSTANCE:
            case FUNCTION:
                return false;
            // Arrays, prefixes, labels and the like are judged by their first child; an array of
            // int gives true through its element type.
            default:
                return type.size() > 0 && holdsIntegerData(type[0]);
            }
        }

        /// The return type of a function type, looking through wrappers.
        type_t returnTypeOf(const type_t& type)
        {
            // strip looks through wrappers, and child 0 of the function type is its return type;
            // the null type stands for none.
            const type_t function = type.strip();
            return function.isNull() || function.size() == 0 ? type_t() : function[0];
        }

        /// Lays out the parameters and declarations of a process below node, the
        /// innermost of the process's nodes.
        void layOutProcessBody(Symbol* node, KIVO::instance_t* instance)
        {
            // Without an origin only the parameters are laid out, with id 0.
            const KIVO::template_t* origin = instance->origin;
            const scope_t parameters = instance->parameters;
            for (int32_t i = 0; i < parameters.getSize(); ++i) {
                symbol_t parameter = parameters[i];
                Symbol* child =
                    node->addSymbol(parameter.getName(), parameter.getType(), parameter.getData());
                if (child == nullptr) {
                    continue;
                }
                // The id is the parameter's position in the template's frame; it is 0 when the
                // parameter is not found there.
                const int32_t position = origin == nullptr ? -1 : origin->frame.indexOf(parameter);
                child->id = position < 0 ? 0 : position;
                child->symbol = parameter;
                child->isParameter = true;
                child->hasExpression = true;
                // A parameter left free gets an empty argument entered here.
                child->expression = instance->mapping[parameter];
            }
            if (origin == nullptr) {
                return;
            }
            const scope_t frame = origin->frame;
            // Frame entries from position unbound onward become children, starting from 0 when
            // unbound is negative; each keeps its frame position as id.
            for (int32_t i = origin->unbound < 0 ? 0 : origin->unbound; i < frame.getSize(); ++i) {
                symbol_t declared = frame[i];
                Symbol* child = node->addSymbol(declared.getName(), declared.getType(), declared.getData());
                if (child == nullptr) {
                    continue;
                }
                child->id = i;
                child->symbol = declared;
                child->isParameter = false;
            }
        }
    }

    Symbol::~Symbol()
    {
        // lastChild is released first; otherwise the last node would keep a count of two and the
        // loop below would stop early, taking it for a node held elsewhere.
        lastChild = base::Ref<Symbol>();
        // From here each node in the chain is held only by the local child, so a count of one
        // means nothing outside the chain holds it.
        base::Ref<Symbol> child = std::move(firstChild);
        while (child) {
            child->parent = nullptr;
            // Something outside still holds this node. The loop stops, and the node keeps its
            // followers alive through its own sibling link.
            if (child->getRefCount() != 1) {
                // Held elsewhere: it keeps its followers, which lose this parent too.
                for (Symbol* rest = child->nextSibling.get(); rest != nullptr;
                     rest = rest->nextSibling.get()) {
                    rest->parent = nullptr;
                }
                break;
            }
            // The rest of the chain is moved out before child is replaced, so releasing the
            // current node does not release its followers through recursion.
            base::Ref<Symbol> next = std::move(child->nextSibling);
            child = std::move(next);
        }
    }

    Symbol* Symbol::addChild(const std::string& childName, type_t childType)
    {
        base::Ref<Symbol> child(new Symbol());
        child->name = childName;
        child->type = std::move(childType);
        child->parent = this;
        // lastChild makes appending take constant time and keeps children in the order they were
        // added.
        if (lastChild) {
            lastChild->nextSibling = child;
        } else {
            firstChild = child;
        }
        lastChild = child;
        return child.get();
    }

    Symbol* Symbol::addSymbol(const std::string& symbolName, type_t symbolType, record_t* record)
    {
        Symbol* node = nullptr;
        if (symbolType.is(REF)) {
            // The reference node's only child has the same name, the type without references and
            // no record, so it never gets an initialiser.
            node = addChild(symbolName, symbolType);
            node->isReference = true;
            node->addSymbol(symbolName, withoutReferences(symbolType), nullptr);
        } else if (symbolType.isIntegral() || symbolType.is(CLOCK) || symbolType.is(CHANNEL)
                   || symbolType.is(LOCATION) || symbolType.is(SCALAR) || symbolType.is(COST)) {
            node = addChild(symbolName, symbolType);
        } else if (symbolType.is(ARRAY)) {
            node = addChild(symbolName, symbolType);
            // Only one element node is made, whatever the array's length. It shares the array's
            // record, so for a variable with integer data it also gets the initialiser.
            node->addSymbol(std::string(), symbolType.getElement(), record);
        } else if (symbolType.is(RECORD)) {
            node = addChild(symbolName, symbolType);
            // Fields and elements keep the prefixes of the whole (a constant
            // record has constant fields).
            const uint32_t fields = symbolType.getRecordSize();
            for (uint32_t i = 0; i < fields; ++i) {
                // Field nodes have no record and take their field number as id, which findById
                // looks up.
                Symbol* field = node->addSymbol(symbolType.getRecordLabel(i), symbolType.getSub(i), nullptr);
                if (field != nullptr) {
                    field->id = static_cast<int32_t>(i);
                }
            }
        } else if (symbolType.is(PROCESS) || symbolType.is(PROCESSSET)) {
            node = addChild(symbolName, symbolType);
            node->data = record;
            KIVO::instance_t* instance = recordAs<KIVO::instance_t>(record);
            if (instance != nullptr) {
                // One further level per free parameter, each the only child of the last.
                Symbol* innermost = node;
                // For example, an unbound of 2 gives node, then level 1, then level 2, each with
                // the same name and type; parameters and locals go below level 2.
                for (int32_t i = 0; i < instance->unbound; ++i) {
                    innermost = innermost->addChild(symbolName, symbolType);
                    innermost->data = record;
                }
                layOutProcessBody(innermost, instance);
            }
        } else if (symbolType.is(FUNCTION)) {
            node = addChild(symbolName, symbolType);
            node->data = record;
            // The return value node is added before the body is visited, so it is the first child,
            // ahead of every local.
            node->addSymbol("return value", returnTypeOf(symbolType), nullptr);
            KIVO::function_t* function = recordAs<KIVO::function_t>(record);
            if (function != nullptr && function->body != nullptr) {
                // With node as the visitor, each block's locals and each loop variable become
                // children of node.
                function->body->accept(node);
            }
        } else if (symbolType.is(VOID_TYPE)) {
            // The void node is added, but null is returned, so addScope gives it no id and no
            // symbol.
            addChild(symbolName, symbolType);
            return nullptr;
        } else {
            return nullptr;
        }

        node->data = record;
        KIVO::variable_t* variable = recordAs<KIVO::variable_t>(record);
        // Only a declared variable with integer cells takes its initialiser; for example, a clock
        // variable's node gets none.
        if (variable != nullptr && holdsIntegerData(symbolType)) {
            node->hasExpression = true;
            node->expression = variable->initialiser;
        }
        return node;
    }

    void Symbol::addScope(const scope_t& scope)
    {
        for (int32_t i = 0; i < scope.getSize(); ++i) {
            symbol_t member = scope[i];
            // Kinds that make no node leave their position unused, so ids stay equal to the scope
            // positions.
            Symbol* node = addSymbol(member.getName(), member.getType(), member.getData());
            if (node != nullptr) {
                node->id = i;
                node->symbol = member;
            }
        }
    }

    Symbol* Symbol::find(const symbol_t& wanted) const
    {
        // The nearest level wins: this node's children are checked first, then the parent's
        // children, up to the root.
        for (const Symbol* level = this; level != nullptr; level = level->parent) {
            for (Symbol* child = level->firstChild.get(); child != nullptr;
                 child = child->nextSibling.get()) {
                if (child->symbol == wanted) {
                    return child;
                }
            }
        }
        return nullptr;
    }

    Symbol* Symbol::findById(int32_t wanted) const
    {
        Symbol* found = nullptr;
        // The scan runs to the end so the last match is kept; for ids 0, 1, 0 the third child is
        // returned.
        for (Symbol* child = firstChild.get(); child != nullptr; child = child->nextSibling.get()) {
            if (child->id == wanted) {
                found = child;
            }
        }
        return found;
    }

    int32_t Symbol::getAbsoluteOffset() const
    {
        // For example, a parent at absolute 10 and an offset of 3 give 13.
        return parent == nullptr ? offset : offset + parent->getAbsoluteOffset();
    }

    void Symbol::setAbsoluteOffset(int32_t value)
    {
        // This is the inverse of getAbsoluteOffset: storing 13 under a parent at 10 keeps 3. The
        // parent's offset must be final first, or changing it later would move this node too.
        offset = parent == nullptr ? value : value - parent->getAbsoluteOffset();
    }

    void Symbol::print(const std::string& indent) const
    {
        print(indent, std::cout);
    }

    void Symbol::print(const std::string& indent, std::ostream& out) const
    {
        out << indent << "name: '" << name << "'"
            << ", array: " << arrayLower << " to " << arrayUpper << ", size: " << size
            << ", offset: " << offset << ", ref: " << (isReference ? 1 : 0) << ", type: " << type.toString()
            << "\n";
        const std::string inner = indent + "    ";
        for (const Symbol* child = firstChild.get(); child != nullptr; child = child->nextSibling.get()) {
            child->print(inner, out);
        }
    }

    int32_t Symbol::visitBlockStatement(KIVO::BlockStatement* statement)
    {
        // The locals are added before the statements are visited, so a block's own locals come
        // before those of the blocks nested in it.
        addScope(statement->frame);
        return AbstractStatementVisitor::visitBlockStatement(statement);
    }

    int32_t Symbol::visitIterationStatement(KIVO::IterationStatement* statement)
    {
        // No record is passed, so a loop variable's node never gets an expression.
        Symbol* node = addSymbol(statement->symbol.getName(), statement->symbol.getType(), nullptr);
        if (node != nullptr) {
            node->symbol = statement->symbol;
        }
        return AbstractStatementVisitor::visitIterationStatement(statement);
    }
}
