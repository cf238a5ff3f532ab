#include "compiler/symbol.h"
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using compiler::Symbol;

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    /// A checked model and the layout tree of its global declarations,
    /// built as the compiler builds it.
    struct Layout
    {
        TimedAutomataSystem system;
        base::Ref<Symbol> root;

        explicit Layout(const std::string& text)
        {
            const bool clean = parseSystemBuffer(text.c_str(), &system, true);
            EXPECT_TRUE(clean) << text << ": "
                               << (system.getErrors().empty() ? "" : system.getErrors()[0].message);
            root = new Symbol();
            root->addScope(system.getGlobals().frame);
        }

        /// The child of node with that name (the first one), or null.
        static Symbol* child(const Symbol* node, const std::string& name)
        {
            for (Symbol* c = node->firstChild.get(); c != nullptr; c = c->nextSibling.get()) {
                if (c->name == name) {
                    return c;
                }
            }
            return nullptr;
        }

        symbol_t global(const std::string& name) const
        {
            symbol_t found;
            EXPECT_TRUE(system.getGlobals().frame.resolve(name, found)) << name;
            return found;
        }
    };

    /// One node as text: its name ("[]" when empty), "&" for a reference,
    /// "!" for a parameter, "=" and the expression when it has one, "#" and
    /// its id; then its children in braces.
    std::string outline(const Symbol* node)
    {
        std::string text = node->name.empty() ? "[]" : node->name;
        if (node->isReference) {
            text += "&";
        }
        if (node->isParameter) {
            text += "!";
        }
        if (node->hasExpression) {
            text += "=" + node->expression.toString();
        }
        text += "#" + std::to_string(node->id);
        if (node->firstChild) {
            text += "{";
            for (const Symbol* c = node->firstChild.get(); c != nullptr; c = c->nextSibling.get()) {
                text += c == node->firstChild.get() ? "" : " ";
                text += outline(c);
            }
            text += "}";
        }
        return text;
    }

    const char* const PROCESS_TAIL = " state A; init A; }";
}

TEST(LayoutTree, NodesOfGlobalDeclarations)
{
    struct Case
    {
        std::string model;
        std::string tree;  // the root's outline without the reference clock t(0)
    };
    const std::string none = " process P() {" + std::string(PROCESS_TAIL) + " system P;";
    const std::vector<Case> cases = {
        // Plain values; a declared integer or boolean carries its initialiser,
        // an empty one when none was given; clocks and channels carry none.
        {"int i = 3; bool b; clock x; chan c; const int N = 2;", "i=3#1 b=#2 x#3 c#4 N=2#5"},
        // Record fields are numbered; the record carries its initialiser.
        {"struct { int a; bool b; } r = { 1, true };", "r={ 1, 1 }#1{a#0 b#1}"},
        // An array has one unnamed element node, laid out from the element type.
        {"int a[3]; struct { int f; } s[2]; clock k[2];", "a=#1{[]=#0} s=#2{[]=#0{f#0}} k#3{[]#0}"},
        // Type names lay out nothing, their uses do.
        {"typedef struct { int f; } T; T v;", "v=#2{f#0}"},
        // A void function adds its return node, but no node comes back for it.
        {"void f() { }", "f#1{return value#0}"},
        {"int f(int p, int &q) { int l; for (i : int[0,2]) { int m; } return l; }",
         "f#1{return value#0 p#0 q&#1{q#0} l=#2 i#0 m=#0}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Layout layout(c.model + none);
        std::string tree = outline(layout.root.get());
        // Every model declares the reference clock first and the process last.
        const std::string head = "[]#0{t(0)#0 ";
        ASSERT_EQ(head, tree.substr(0, head.size()));
        const size_t process = tree.rfind(" P#");
        ASSERT_NE(std::string::npos, process);
        EXPECT_EQ(c.tree, tree.substr(head.size(), process - head.size()));
    }
}

TEST(LayoutTree, NodesOfProcesses)
{
    struct Case
    {
        std::string model;
        std::string process;  // outline of the last node of the root
    };
    const std::vector<Case> cases = {
        // Parameters come first, bound to their arguments, then the
        // template's own declarations (locations included) with their
        // positions in the template's scope.
        {"int g; process P(int &r, const int k) { int x = k; clock y;" + std::string(PROCESS_TAIL)
             + " P1 = P(g, 2); system P1;",
         "P1#4{r&!=g#0{r#0} k!=2#1 x=k#2 y#3 A#4}"},
        // One further level per free parameter; a free parameter has the
        // empty argument.
        {"typedef scalar[2] S; process Q(S s, int[0,1] b) {" + std::string(PROCESS_TAIL) + " system Q;",
         "Q#3{Q#0{Q#0{s!=#0 b!=#1 A#2}}}"},
        // A process of a partial instance: the instance's own parameter has
        // no place in the template's scope and gets id 0.
        {"process R(const int a, const int[0,1] b) {" + std::string(PROCESS_TAIL)
             + " R1(const int[0,1] c) = R(3, c); system R1;",
         "R1#3{R1#0{c!=#0 a!=3#0 b!=c#1 A#2}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Layout layout(c.model);
        ASSERT_TRUE(layout.root->lastChild);
        EXPECT_EQ(c.process, outline(layout.root->lastChild.get()));
    }
}

TEST(LayoutTree, ProcessNodesKeepTheirRecords)
{
    Layout layout("typedef scalar[2] S; process Q(S s) {" + std::string(PROCESS_TAIL) + " system Q;");
    Symbol* outer = layout.root->lastChild.get();
    ASSERT_NE(nullptr, outer);
    const instance_t* process = layout.global("Q").getDataAs<instance_t>();
    ASSERT_NE(nullptr, process);
    EXPECT_EQ(process, outer->data);
    Symbol* inner = outer->firstChild.get();
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ(process, inner->data);
    // The location node carries the location's record.
    Symbol* location = Layout::child(inner, "A");
    ASSERT_NE(nullptr, location);
    EXPECT_EQ(&process->origin->locations[0], location->getDataAs<location_t>());
    EXPECT_EQ(nullptr, location->getDataAs<variable_t>());
    EXPECT_EQ(process, inner->getDataAs<instance_t>());
}

TEST(LayoutTree, ReferenceLaysOutTheReferredType)
{
    Layout layout("void f(const int &q, int &a[2]) { }" + std::string(" process P() {") + PROCESS_TAIL
                  + " system P;");
    Symbol* f = Layout::child(layout.root.get(), "f");
    ASSERT_NE(nullptr, f);
    Symbol* q = Layout::child(f, "q");
    ASSERT_NE(nullptr, q);
    EXPECT_TRUE(q->isReference);
    ASSERT_TRUE(q->firstChild);
    EXPECT_EQ(q->firstChild.get(), q->lastChild.get());
    EXPECT_EQ("q", q->firstChild->name);
    // The reference is gone below, the constant prefix stays.
    EXPECT_FALSE(q->firstChild->type.is(REF));
    EXPECT_TRUE(q->firstChild->type.is(CONSTANT));
    EXPECT_TRUE(q->firstChild->type.is(INT));
    // A reference to an array lays out the array below the reference node.
    Symbol* a = Layout::child(f, "a");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ("a&#1{a#0{[]#0}}", outline(a));
}

TEST(LayoutTree, FieldsAndElementsKeepThePrefixesOfTheWhole)
{
    Layout layout("const struct { int a; } r = { 1 }; meta int m[2];" + std::string(" process P() {")
                  + PROCESS_TAIL + " system P;");
    Symbol* r = Layout::child(layout.root.get(), "r");
    ASSERT_NE(nullptr, r);
    ASSERT_TRUE(r->firstChild);
    EXPECT_TRUE(r->firstChild->type.is(CONSTANT));
    Symbol* m = Layout::child(layout.root.get(), "m");
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(m->firstChild);
    EXPECT_TRUE(m->firstChild->type.is(META));
}

TEST(LayoutTree, FindWalksUpTheParentsButNeverDown)
{
    Layout layout("int g; int f(int p) { int l; return l; } int h() { int k; return k; }"
                  + std::string(" process P() { int x;") + PROCESS_TAIL + " system P;");
    Symbol* root = layout.root.get();
    Symbol* f = Layout::child(root, "f");
    Symbol* h = Layout::child(root, "h");
    Symbol* process = root->lastChild.get();
    ASSERT_TRUE(f != nullptr && h != nullptr && process != nullptr);

    const symbol_t g = layout.global("g");
    EXPECT_EQ(Layout::child(root, "g"), f->find(g));
    EXPECT_EQ(Layout::child(root, "g"), root->find(g));

    // A local of f is found from f, neither from the root nor from h.
    Symbol* l = Layout::child(f, "l");
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(l, f->find(l->symbol));
    EXPECT_EQ(l, f->find(l->symbol));
    EXPECT_EQ(nullptr, root->find(l->symbol));
    EXPECT_EQ(nullptr, h->find(l->symbol));
    // From a process node, its locals and the globals are both in reach.
    Symbol* x = Layout::child(process, "x");
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(x, process->find(x->symbol));
    EXPECT_EQ(f, process->find(layout.global("f")));
    EXPECT_EQ(nullptr, f->find(x->symbol));
}

TEST(LayoutTree, FindByIdTakesTheLastMatchingChild)
{
    base::Ref<Symbol> root(new Symbol());
    Symbol* first = root->addChild("a", type_t());
    Symbol* second = root->addChild("b", type_t());
    Symbol* third = root->addChild("c", type_t());
    first->id = 1;
    second->id = 2;
    third->id = 1;
    EXPECT_EQ(third, root->findById(1));
    EXPECT_EQ(second, root->findById(2));
    EXPECT_EQ(nullptr, root->findById(3));

    Layout layout("struct { int a; bool b; } r;" + std::string(" process P() {") + PROCESS_TAIL
                  + " system P;");
    Symbol* r = Layout::child(layout.root.get(), "r");
    ASSERT_NE(nullptr, r);
    ASSERT_NE(nullptr, r->findById(1));
    EXPECT_EQ("b", r->findById(1)->name);
}

TEST(LayoutTree, OffsetsAreRelativeToTheParent)
{
    base::Ref<Symbol> root(new Symbol());
    Symbol* process = root->addChild("P", type_t());
    Symbol* local = process->addChild("x", type_t());
    root->setAbsoluteOffset(1);
    EXPECT_EQ(1, root->offset);
    process->setAbsoluteOffset(4);
    EXPECT_EQ(3, process->offset);
    local->setAbsoluteOffset(10);
    EXPECT_EQ(6, local->offset);
    EXPECT_EQ(10, local->getAbsoluteOffset());
    // Moving a parent moves what lies below it.
    process->setAbsoluteOffset(5);
    EXPECT_EQ(11, local->getAbsoluteOffset());
}

TEST(LayoutTree, PrintIndentsEveryLevelByFourBlanks)
{
    Layout layout("struct { int a; } r; " + std::string(" process P() {") + PROCESS_TAIL + " system P;");
    Symbol* r = Layout::child(layout.root.get(), "r");
    ASSERT_NE(nullptr, r);
    r->size = 1;
    r->arrayLower = 2;
    r->arrayUpper = 5;
    r->setAbsoluteOffset(7);
    std::ostringstream out;
    r->print(">", out);
    EXPECT_EQ(">name: 'r', array: 2 to 5, size: 1, offset: 7, ref: 0, type: " + r->type.toString()
                  + "\n>    name: 'a', array: 0 to 0, size: 0, offset: 0, ref: 0, type: "
                  + r->firstChild->type.toString() + "\n",
              out.str());

    // On standard output, a root and one integer child give two lines.
    base::Ref<Symbol> root(new Symbol());
    root->addChild("i", type_t::createPrimitive(INT));
    testing::internal::CaptureStdout();
    root->print("");
    EXPECT_EQ("name: '', array: 0 to 0, size: 0, offset: 0, ref: 0, type: unknown\n"
              "    name: 'i', array: 0 to 0, size: 0, offset: 0, ref: 0, type: "
                  + type_t::createPrimitive(INT).toString() + "\n",
              testing::internal::GetCapturedStdout());
}

TEST(LayoutTree, ReleasingALongTreeDoesNotRecurseAlongSiblings)
{
    // Unwinding the sibling links recursively would overflow the stack here.
    base::Ref<Symbol> root(new Symbol());
    for (int i = 0; i < 300000; ++i) {
        root->addChild("x", type_t());
    }
    root = base::Ref<Symbol>();

    // A node held elsewhere outlives the tree with its following siblings,
    // and no longer points at the freed parent.
    base::Ref<Symbol> tree(new Symbol());
    tree->addChild("a", type_t());
    base::Ref<Symbol> kept(tree->addChild("b", type_t()));
    tree->addChild("c", type_t());
    tree = base::Ref<Symbol>();
    EXPECT_EQ(nullptr, kept->parent);
    ASSERT_TRUE(kept->nextSibling);
    EXPECT_EQ("c", kept->nextSibling->name);
    EXPECT_EQ(nullptr, kept->nextSibling->parent);
}
