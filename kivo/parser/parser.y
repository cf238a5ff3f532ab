/* Grammar of the model language.
 *
 * One LALR(1) grammar reads every kind of model text; a start token delivered
 * by the scanner selects which (see parser.h for the part codes). The actions
 * build nothing themselves: they call the current builder in source order.
 *
 * The token declarations below fix the token numbers the scanner returns and
 * the order in which syntax errors list expected tokens; keep that order.
 *
 * The parser keeps bison's default reductions and does no lookahead
 * correction: a declaration such as "typedef int T;" is reduced before the
 * scanner reads the token after its ';', so the scanner already knows T as a
 * type name there. */

%code requires {
#include <cstdint>
#include "kivo/parser/scanner.h"
#include "kivo/position.h"
}

%code {
#include "kivo/exceptions.h"
#include "kivo/kinds.h"

#include <cstring>
#include <new>
#include <string>

/* The actions pass kind codes, prefix codes and directions by name. */
using namespace KIVO::Constants;

/* The stacks hold 200 entries and never grow: deeper nesting ends the parse
 * with "memory exhausted". */
#define YYINITDEPTH 200
#define YYMAXDEPTH 200

/* A reduced symbol spans from the start of its first symbol to the end of its
 * last; an empty one sits at the end of the symbol before it. */
#define YYLLOC_DEFAULT(Current, Rhs, N)                                 \
    do {                                                                \
        if (N) {                                                        \
            (Current).start = YYRHSLOC(Rhs, 1).start;                   \
            (Current).end = YYRHSLOC(Rhs, N).end;                       \
        } else {                                                        \
            (Current).start = (Current).end = YYRHSLOC(Rhs, 0).end;     \
        }                                                               \
    } while (0)

namespace
{
    /* Source location of the most recent complete transition; the abbreviated
     * transition "-> target { ... }" starts there. Kept across parses. */
    char lastEdgeSource[KIVO::IDENTIFIER_BUFFER_SIZE];

    void copyText(char* target, const char* source)
    {
        // Bounded copy that always terminates; texts never exceed the buffer.
        const size_t length = strnlen(source, KIVO::IDENTIFIER_BUFFER_SIZE - 1);
        std::memcpy(target, source, length);
        target[length] = '\0';
    }

    /* The parser reads its tokens through this: the scanner keeps the range
     * of the token it delivered last, the parser wants it as the lookahead's. */
    int nextToken()
    {
        int token = kivo_lex();
        kivo_lloc = kivo_token_range;
        return token;
    }

    const KIVO::position_t NO_RANGE(0, -1);

    /* Index types that the array part of the current declarator has pushed on
     * the builder's type stack and not yet consumed. */
    int32_t arrayTypeDepth = 0;
}

#undef yylex
#define yylex nextToken

static void kivo_error(const char* message);

/* Every builder call made by an action first sets the range of the symbols
 * concerned. A TypeException from the call is a model error: it is recorded
 * at that range and the parse goes on. Anything else ends the parse. */
#define BUILD(FIRST, LAST, CALL)                                                \
    do {                                                                        \
        kivo_builder->setPosition((FIRST).start, (LAST).end);                   \
        try {                                                                   \
            kivo_builder->CALL;                                                 \
        } catch (const KIVO::TypeException& typeError) {                        \
            kivo_builder->reportError(typeError.what());                        \
        }                                                                       \
    } while (0)
}

%define api.prefix {kivo_}
%define api.location.type {KIVO::position_t}
%define parse.error custom
%locations

%initial-action {
    /* The range entry under the first state is the empty range. */
    @$ = KIVO::position_t(0, -1);
}

%union {
    char text[KIVO::IDENTIFIER_BUFFER_SIZE];  /* identifier text, zero-terminated */
    int32_t number;                            /* numbers, counts, flags and kind codes */
    int32_t openProcess;                       /* a process declaration whose procEnd is owed */
}

/* A process declaration that syntax-error recovery drops, or that the end of
 * the text cuts off, is closed as if its body had ended there: otherwise its
 * template would stay open and take in what follows (the next template of a
 * document, the declarations after it). A declaration that ends normally
 * makes its own procEnd, naming the value only to say so. */
%destructor {
    kivo_builder->setPosition(@$.start, @$.end);
    try {
        kivo_builder->procEnd();
    } catch (const KIVO::TypeException& typeError) {
        kivo_builder->reportError(typeError.what());
    }
} <openProcess>

%token T_ASSIGNMENT T_ASSPLUS T_ASSMINUS T_ASSMULT T_ASSDIV T_ASSMOD T_ASSOR
%token T_ASSAND T_ASSXOR T_ASSLSHIFT T_ASSRSHIFT T_EXCLAM T_INCREMENT T_DECREMENT
%token T_PLUS T_MINUS T_MULT T_DIV T_MIN T_MAX T_MOD T_OR T_XOR T_LSHIFT T_RSHIFT
%token T_BOOL_AND T_BOOL_OR T_KW_AND T_KW_OR T_KW_IMPLY T_KW_NOT T_FORALL T_EXISTS
%token T_LT T_LEQ T_EQ T_NEQ T_GEQ T_GT
%token T_FOR T_WHILE T_DO T_BREAK T_CONTINUE T_SWITCH T_IF T_ELSE T_CASE T_DEFAULT
%token T_RETURN T_PRIORITY T_TYPEDEF T_STRUCT T_CONST T_OLDCONST T_URGENT
%token T_BROADCAST T_TRUE T_FALSE T_META T_SYSTEM T_PROCESS T_STATE T_COMMIT
%token T_INIT T_TRANS T_SELECT T_GUARD T_SYNC T_ASSIGN T_BEFORE T_AFTER T_PROGRESS
%token T_ARROW T_UNCONTROL_ARROW T_DEADLOCK T_EF T_EG T_AF T_AG T_LEADSTO
%token T_CONTROL T_ERROR
%token <text> T_ID T_TYPENAME
%token <number> T_NAT
%token T_BOOL T_INT T_CHAN T_CLOCK T_VOID T_SCALAR
/* Start tokens: the scanner delivers one first to choose the kind of text. */
%token T_NEW T_NEW_DECLARATION T_NEW_LOCAL_DECL T_NEW_INST T_NEW_SYSTEM
%token T_NEW_PARAMETERS T_NEW_INVARIANT T_NEW_GUARD T_NEW_SYNC T_NEW_ASSIGN
%token T_NEW_SELECT
%token T_OLD T_OLD_DECLARATION T_OLD_LOCAL_DECL T_OLD_INST T_OLD_PARAMETERS
%token T_OLD_INVARIANT T_OLD_GUARD T_OLD_ASSIGN
%token T_PROPERTY T_EXPRESSION
%token 'A' 'U' 'W' '?' ':' '&' UOPERATOR '(' ')' '[' ']' '.' '\'' ';' ',' '{' '}'
%token '\n'

/* Operator precedence, loosest first. */
%left T_LEADSTO
%precedence T_EF T_EG T_AF T_AG T_FORALL T_EXISTS
%left T_KW_OR T_KW_IMPLY
%left T_KW_AND
%precedence T_KW_NOT
%right T_ASSIGNMENT T_ASSPLUS T_ASSMINUS T_ASSMULT T_ASSDIV T_ASSMOD T_ASSOR T_ASSAND T_ASSXOR T_ASSLSHIFT T_ASSRSHIFT
%right '?' ':'
%left T_BOOL_OR
%left T_BOOL_AND
%left T_OR
%left T_XOR
%left '&'
%left T_EQ T_NEQ
%left T_LT T_LEQ T_GEQ T_GT
%left T_MIN T_MAX
%left T_LSHIFT T_RSHIFT
%left T_PLUS T_MINUS
%left T_MULT T_DIV T_MOD
%right UOPERATOR T_INCREMENT T_DECREMENT
%precedence '(' '[' '.' '\''

%type <text> Id NonTypeId
%type <number> TypePrefix ParameterList OptionalInstanceParameterList VarInit
%type <number> FieldInitList FieldDeclList FieldDecl FieldDeclIdList ArgList
%type <number> AssignOp UnaryOp DimensionOpen

/* Two conflicts, both resolved by shifting: the dangling else, and 'A' '['
 * which starts the path formula A[ p U q ] rather than an index of A. */
%expect 2

%start Zalmir

%%

Zalmir
    : T_NEW XTA                             { BUILD(@2, @2, finish()); }
    | T_NEW_DECLARATION Declarations
    | T_NEW_LOCAL_DECL ProcLocalDeclList
    | T_NEW_INST Declarations
    | T_NEW_SYSTEM XTA
    | T_NEW_PARAMETERS ParameterList
    | T_NEW_INVARIANT Expression
    | T_NEW_SELECT SelectList
    | T_NEW_GUARD Expression                { BUILD(@2, @2, procGuard()); }
    | T_NEW_SYNC SyncExpr
    | T_NEW_ASSIGN ExprList                 { BUILD(@2, @2, procUpdate()); }
    | T_OLD OldXTA                          { BUILD(@2, @2, finish()); }
    | T_OLD_DECLARATION OldDeclaration
    | T_OLD_LOCAL_DECL OldVarDeclList
    | T_OLD_INST Instantiations
    | T_OLD_PARAMETERS OldProcParamList
    | T_OLD_INVARIANT OldInvariant
    | T_OLD_GUARD OldGuardList              { BUILD(@2, @2, procGuard()); }
    | T_OLD_ASSIGN ExprList                 { BUILD(@2, @2, procUpdate()); }
    | T_PROPERTY PropertyList
    | T_EXPRESSION Expression
    ;

/* ---- Whole model, instantiations, system line, priorities, progress. */

XTA
    : Declarations System
    ;

Instantiations
    : %empty
    | Instantiations Instantiation
    | error ';'
    ;

Instantiation
    : NonTypeId OptionalInstanceParameterList T_ASSIGNMENT NonTypeId '('
        { BUILD(@1, @4, instantiationBegin($1, $2, $4)); }
      ArgList ')' ';'
        { BUILD(@1, @9, instantiationEnd($1, $2, $4, $7)); }
    ;

OptionalInstanceParameterList
    : %empty                                { $$ = 0; }
    | '(' ')'                               { $$ = 0; }
    | '(' ParameterList ')'                 { $$ = $2; }
    ;

System
    : SysDecl Progress
    ;

PriorityDecl
    : T_CHAN T_PRIORITY ChannelList ';'
    | T_CHAN T_PRIORITY error ';'
    ;

ChannelList
    : ChanElement                           { BUILD(@1, @1, beginChanPriority()); }
    | ChannelList ',' ChanElement           { BUILD(@1, @3, addChanPriority(',')); }
    | ChannelList T_LT ChanElement          { BUILD(@1, @3, addChanPriority('<')); }
    ;

ChanElement
    : ChanExpression
    | T_DEFAULT                             { BUILD(@1, @1, defaultChanPriority()); }
    ;

ChanExpression
    : NonTypeId                             { BUILD(@1, @1, exprId($1)); }
    | ChanExpression '[' Expression ']'     { BUILD(@1, @4, exprArray()); }
    ;

SysDecl
    : T_SYSTEM ProcessList ';'
    | T_SYSTEM error ';'
    ;

ProcessList
    : NonTypeId                             { BUILD(@1, @1, process($1)); }
    | ProcessList ',' NonTypeId             { BUILD(@3, @3, process($3)); }
    | ProcessList ProcLessThan NonTypeId    { BUILD(@3, @3, process($3)); }
    ;

ProcLessThan
    : T_LT                                  { BUILD(@1, @1, incProcPriority()); }
    ;

Progress
    : %empty
    | T_PROGRESS '{' ProgressMeasureList '}'
    ;

ProgressMeasureList
    : %empty
    | ProgressMeasureList Expression ':' Expression ';'
                                            { BUILD(@2, @4, declProgress(true)); }
    | ProgressMeasureList Expression ';'    { BUILD(@2, @2, declProgress(false)); }
    ;

/* ---- Declarations. */

Declarations
    : %empty
    | Declarations FunctionDecl
    | Declarations VariableDecl
    | Declarations TypeDecl
    | Declarations ProcDecl
    | Declarations BeforeUpdateDecl
    | Declarations AfterUpdateDecl
    | Declarations Instantiation
    | Declarations PriorityDecl
    | error ';'
    ;

BeforeUpdateDecl
    : T_BEFORE '{' ExprList '}'             { BUILD(@3, @3, beforeUpdate()); }
    ;

AfterUpdateDecl
    : T_AFTER '{' ExprList '}'              { BUILD(@3, @3, afterUpdate()); }
    ;

FunctionDecl
    : Type Id OptionalParameterList '{'
        { BUILD(@1, @2, declFuncBegin($2)); }
      BlockLocalDeclList StatementList '}'
        { BUILD(@8, @8, declFuncEnd()); }
    ;

OptionalParameterList
    : '(' ')'
    | '(' ParameterList ')'
    | '(' error ')'
    ;

ParameterList
    : Parameter                             { $$ = 1; }
    | ParameterList ',' Parameter           { $$ = $1 + 1; }
    ;

Parameter
    : Type '&' NonTypeId ArrayDecl          { BUILD(@1, @4, declParameter($3, true)); }
    | Type NonTypeId ArrayDecl              { BUILD(@1, @3, declParameter($2, false)); }
    ;

VariableDecl
    : Type DeclIdList ';'                   { BUILD(@1, @3, typePop()); }
    ;

DeclIdList
    : DeclId
    | DeclIdList ',' DeclId
    ;

DeclId
    : Id
        { BUILD(@1, @1, typeDuplicate()); }
      ArrayDecl VarInit
        { BUILD(@1, @4, declVar($1, $4 != 0)); }
    ;

VarInit
    : %empty                                { $$ = 0; }
    | T_ASSIGNMENT Initializer              { $$ = 1; }
    ;

Initializer
    : Expression
    | '{' FieldInitList '}'                 { BUILD(@1, @3, declInitialieserList($2)); }
    ;

FieldInitList
    : FieldInit                             { $$ = 1; }
    | FieldInitList ',' FieldInit           { $$ = $1 + 1; }
    ;

FieldInit
    : Id ':' Initializer                    { BUILD(@1, @3, declFieldInit($1)); }
    | Initializer                           { BUILD(@1, @1, declFieldInit("")); }
    ;

/* The array part of a declarator, applied from the last dimension to the
 * first. Nested declarators (the fields of a struct used as an index type)
 * run their own array parts in between, so the depth counter is saved per
 * declarator, and every dimension keeps the count it saw at its '[' on the
 * parser stack rather than trusting the counter when it is applied. */
ArrayDecl
    : { $<number>$ = arrayTypeDepth; arrayTypeDepth = 0; }
      ArrayDecl2
        { arrayTypeDepth = $<number>1; }
    ;

ArrayDecl2
    : %empty
    | DimensionOpen Expression DimensionClose ArrayDecl2
        { BUILD(@1, @3, typeArrayOfSize($1)); arrayTypeDepth = $1; }
    | DimensionOpen Type ']'
        { arrayTypeDepth = $1 + 1; }
      ArrayDecl2
        { BUILD(@1, @3, typeArrayOfType($1 + 1)); arrayTypeDepth = $1; }
    | DimensionOpen error DimensionClose ArrayDecl2
        { arrayTypeDepth = $1; }
    ;

/* The number of index types pending when the dimension opens. */
DimensionOpen
    : '['                                   { $$ = arrayTypeDepth; }
    ;

/* Whatever the size expression nested (a quantifier over a struct with array
 * fields), the dimensions that follow see this declarator's count again. */
DimensionClose
    : ']'                                   { arrayTypeDepth = $<number>-1; }
    ;

TypeDecl
    : T_TYPEDEF Type TypeIdList ';'         { BUILD(@1, @4, typePop()); }
    | T_TYPEDEF error ';'
    ;

TypeIdList
    : TypeId
    | TypeIdList ',' TypeId
    ;

TypeId
    : Id
        { BUILD(@1, @1, typeDuplicate()); }
      ArrayDecl
        { BUILD(@1, @3, declTypeDef($1)); }
    ;

Type
    : T_TYPENAME                            { BUILD(@1, @1, typeName(PREFIX_NONE, $1)); }
    | TypePrefix T_TYPENAME                 { BUILD(@1, @2, typeName($1, $2)); }
    | T_STRUCT '{' FieldDeclList '}'        { BUILD(@1, @4, typeStruct(PREFIX_NONE, $3)); }
    | TypePrefix T_STRUCT '{' FieldDeclList '}'
                                            { BUILD(@1, @5, typeStruct($1, $4)); }
    | T_STRUCT '{' error '}'                { BUILD(@1, @4, typeStruct(PREFIX_NONE, 0)); }
    | TypePrefix T_STRUCT '{' error '}'     { BUILD(@1, @5, typeStruct($1, 0)); }
    | T_BOOL                                { BUILD(@1, @1, typeBool(PREFIX_NONE)); }
    | TypePrefix T_BOOL                     { BUILD(@1, @2, typeBool($1)); }
    | T_INT                                 { BUILD(@1, @1, typeInt(PREFIX_NONE)); }
    | TypePrefix T_INT                      { BUILD(@1, @2, typeInt($1)); }
    | T_INT '[' Expression ',' Expression ']'
                                            { BUILD(@1, @6, typeBoundedInt(PREFIX_NONE)); }
    | TypePrefix T_INT '[' Expression ',' Expression ']'
                                            { BUILD(@1, @7, typeBoundedInt($1)); }
    | T_CHAN                                { BUILD(@1, @1, typeChannel(PREFIX_NONE)); }
    | TypePrefix T_CHAN                     { BUILD(@1, @2, typeChannel($1)); }
    | T_CLOCK                               { BUILD(@1, @1, typeClock()); }
    | T_VOID                                { BUILD(@1, @1, typeVoid()); }
    | T_SCALAR '[' Expression ']'           { BUILD(@1, @4, typeScalar(PREFIX_NONE)); }
    | TypePrefix T_SCALAR '[' Expression ']'
                                            { BUILD(@1, @5, typeScalar($1)); }
    ;

Id
    : NonTypeId                             { copyText($$, $1); }
    | T_TYPENAME                            { copyText($$, $1); }
    ;

NonTypeId
    : T_ID                                  { copyText($$, $1); }
    | 'A'                                   { copyText($$, "A"); }
    | 'U'                                   { copyText($$, "U"); }
    | 'W'                                   { copyText($$, "W"); }
    ;

FieldDeclList
    : FieldDecl                             { $$ = $1; }
    | FieldDeclList FieldDecl               { $$ = $1 + $2; }
    ;

FieldDecl
    : Type FieldDeclIdList ';'              { $$ = $2; BUILD(@1, @3, typePop()); }
    ;

FieldDeclIdList
    : FieldDeclId                           { $$ = 1; }
    | FieldDeclIdList ',' FieldDeclId       { $$ = $1 + 1; }
    ;

FieldDeclId
    : Id
        { BUILD(@1, @1, typeDuplicate()); }
      ArrayDecl
        { BUILD(@1, @3, structField($1)); }
    ;

TypePrefix
    : T_URGENT                              { $$ = PREFIX_URGENT; }
    | T_BROADCAST                           { $$ = PREFIX_BROADCAST; }
    | T_URGENT T_BROADCAST                  { $$ = PREFIX_URGENT_BROADCAST; }
    | T_CONST                               { $$ = PREFIX_CONST; }
    | T_META                                { $$ = PREFIX_META; }
    ;

/* ---- Templates. */

ProcDecl
    : T_PROCESS Id OptionalParameterList '{'
        <openProcess>{ BUILD(@1, @4, procBegin($2)); $$ = 1; }
      ProcBody '}'
        { (void)$5; BUILD(@6, @7, procEnd()); }
    ;

ProcBody
    : ProcLocalDeclList States LocFlags Init Transitions
    ;

ProcLocalDeclList
    : %empty
    | ProcLocalDeclList FunctionDecl
    | ProcLocalDeclList VariableDecl
    | ProcLocalDeclList TypeDecl
    ;

States
    : T_STATE StateDeclList ';'
    | error ';'
    ;

StateDeclList
    : StateDecl
    | StateDeclList ',' StateDecl
    ;

StateDecl
    : NonTypeId                             { BUILD(@1, @1, procState($1, false)); }
    | NonTypeId '{' Expression '}'          { BUILD(@1, @4, procState($1, true)); }
    | NonTypeId '{' error '}'               { BUILD(@1, @4, procState($1, false)); }
    ;

Init
    : T_INIT NonTypeId ';'                  { BUILD(@1, @3, procStateInit($2)); }
    | error ';'
    ;

Transitions
    : %empty
    | T_TRANS TransitionList ';'
    | T_TRANS error ';'
    ;

TransitionList
    : Transition
    | TransitionList ',' TransitionOpt
    ;

Transition
    : NonTypeId T_ARROW NonTypeId '{'
        { BUILD(@1, @3, procEdgeBegin($1, $3, true)); }
      Select Guard Sync Assign '}'
        {
            copyText(lastEdgeSource, $1);
            BUILD(@1, @8, procEdgeEnd($1, $3));
        }
    | NonTypeId T_UNCONTROL_ARROW NonTypeId '{'
        { BUILD(@1, @3, procEdgeBegin($1, $3, false)); }
      Select Guard Sync Assign '}'
        {
            copyText(lastEdgeSource, $1);
            BUILD(@1, @8, procEdgeEnd($1, $3));
        }
    ;

TransitionOpt
    : T_ARROW NonTypeId '{'
        { BUILD(@1, @2, procEdgeBegin(lastEdgeSource, $2, true)); }
      Select Guard Sync Assign '}'
        { BUILD(@1, @7, procEdgeEnd(lastEdgeSource, $2)); }
    | T_UNCONTROL_ARROW NonTypeId '{'
        { BUILD(@1, @2, procEdgeBegin(lastEdgeSource, $2, false)); }
      Select Guard Sync Assign '}'
        { BUILD(@1, @7, procEdgeEnd(lastEdgeSource, $2)); }
    | Transition
    ;

Select
    : %empty
    | T_SELECT SelectList ';'
    ;

SelectList
    : Id ':' Type                           { BUILD(@1, @3, procSelect($1)); }
    | SelectList ',' Id ':' Type            { BUILD(@3, @5, procSelect($3)); }
    ;

Guard
    : %empty
    | T_GUARD Expression ';'                { BUILD(@2, @2, procGuard()); }
    | T_GUARD Expression error ';'          { BUILD(@2, @3, procGuard()); }
    | T_GUARD error ';'
    ;

Sync
    : %empty
    | T_SYNC SyncExpr ';'
    | T_SYNC error ';'
    ;

SyncExpr
    : Expression T_EXCLAM                   { BUILD(@1, @2, procSync(SYNC_BANG)); }
    | Expression error T_EXCLAM             { BUILD(@1, @2, procSync(SYNC_BANG)); }
    | Expression '?'                        { BUILD(@1, @2, procSync(SYNC_QUE)); }
    | Expression error '?'                  { BUILD(@1, @2, procSync(SYNC_QUE)); }
    ;

Assign
    : %empty
    | T_ASSIGN ExprList ';'                 { BUILD(@2, @2, procUpdate()); }
    | T_ASSIGN error ';'
    ;

LocFlags
    : %empty
    | LocFlags Commit
    | LocFlags Urgent
    ;

Commit
    : T_COMMIT CStateList ';'
    | T_COMMIT error ';'
    ;

Urgent
    : T_URGENT UStateList ';'
    | T_URGENT error ';'
    ;

CStateList
    : NonTypeId                             { BUILD(@1, @1, procStateCommit($1)); }
    | CStateList ',' NonTypeId              { BUILD(@1, @3, procStateCommit($3)); }
    ;

UStateList
    : NonTypeId                             { BUILD(@1, @1, procStateUrgent($1)); }
    | UStateList ',' NonTypeId              { BUILD(@1, @3, procStateUrgent($3)); }
    ;

/* ---- Blocks and statements. */

Block
    : '{'
        { BUILD(@1, @1, blockBegin()); }
      BlockLocalDeclList StatementList '}'
        { BUILD(@2, @4, blockEnd()); }
    ;

BlockLocalDeclList
    : %empty
    | BlockLocalDeclList VariableDecl
    | BlockLocalDeclList TypeDecl
    ;

StatementList
    : %empty
    | StatementList Statement
    | StatementList error ';'
    ;

Statement
    : Block
    | ';'                                   { BUILD(@1, @1, emptyStatement()); }
    | Expression ';'                        { BUILD(@1, @2, exprStatement()); }
    | T_FOR '(' ExprList ';' ExprList ';' ExprList ')'
        { BUILD(@1, @8, forBegin()); }
      Statement
        { BUILD(@9, @9, forEnd()); }
    | T_FOR '(' Id ':' Type ')'
        { BUILD(@1, @6, iterationBegin($3)); }
      Statement
        { BUILD(@7, @7, iterationEnd($3)); }
    | T_FOR '(' error ')' Statement
    | T_WHILE '('
        { BUILD(@1, @2, whileBegin()); }
      ExprList ')' Statement
        { BUILD(@3, @4, whileEnd()); }
    | T_WHILE '(' error ')' Statement
    | T_DO
        { BUILD(@1, @1, doWhileBegin()); }
      Statement T_WHILE '(' ExprList ')' ';'
        { BUILD(@2, @7, doWhileEnd()); }
    | T_IF '('
        { BUILD(@1, @2, ifBegin()); }
      ExprList ')' Statement ElsePart
    | T_BREAK ';'                           { BUILD(@1, @2, breakStatement()); }
    | T_CONTINUE ';'                        { BUILD(@1, @2, continueStatement()); }
    | T_SWITCH '(' ExprList ')'
        { BUILD(@1, @4, switchStatement()); }
      '{' SwitchCaseList '}'
        { BUILD(@5, @7, switchEnd()); }
    | T_RETURN Expression ';'               { BUILD(@1, @3, returnStatement(true)); }
    | T_RETURN ';'                          { BUILD(@1, @2, returnStatement(false)); }
    ;

ElsePart
    : %empty                                { BUILD(NO_RANGE, NO_RANGE, ifEnd(false)); }
    | T_ELSE
        { BUILD(@1, @1, ifElse()); }
      Statement
        { BUILD(@2, @2, ifEnd(true)); }
    ;

SwitchCaseList
    : SwitchCase
    | SwitchCaseList SwitchCase
    ;

SwitchCase
    : T_CASE Expression ':'
        { BUILD(@1, @3, caseBegin()); }
      StatementList
        { BUILD(@4, @4, caseEnd()); }
    | T_CASE error ':'
        { BUILD(@1, @3, caseBegin()); }
      StatementList
        { BUILD(@4, @4, caseEnd()); }
    | T_DEFAULT ':'
        { BUILD(@1, @2, defaultBegin()); }
      StatementList
        { BUILD(@3, @3, defaultEnd()); }
    | T_DEFAULT error ':'
        { BUILD(@1, @3, defaultBegin()); }
      StatementList
        { BUILD(@4, @4, defaultEnd()); }
    ;

ExprList
    : Expression
    | ExprList ',' Expression               { BUILD(@1, @3, exprComma()); }
    ;

/* ---- Expressions. */

Expression
    : T_FALSE                               { BUILD(@1, @1, exprFalse()); }
    | T_TRUE                                { BUILD(@1, @1, exprTrue()); }
    | T_NAT                                 { BUILD(@1, @1, exprNar($1)); }
    | NonTypeId                             { BUILD(@1, @1, exprId($1)); }
    | Expression '(' CallBegin ArgList ')'  { BUILD(@1, @5, exprCallEnd($4)); }
    | Expression '(' CallBegin error ')'    { BUILD(@1, @5, exprCallEnd(0)); }
    | Expression '[' Expression ']'         { BUILD(@1, @4, exprArray()); }
    | Expression '[' error ']'              { BUILD(@1, @4, exprFalse()); }
    | '(' Expression ')'
    | '(' error ')'                         { BUILD(@1, @3, exprFalse()); }
    | Expression T_INCREMENT                { BUILD(@1, @2, exprPostIncrement()); }
    | T_INCREMENT Expression                { BUILD(@1, @2, exprPreIncrement()); }
    | Expression T_DECREMENT                { BUILD(@1, @2, exprPostDecrement()); }
    | T_DECREMENT Expression                { BUILD(@1, @2, exprPreDecrement()); }
    | UnaryOp Expression %prec UOPERATOR    { BUILD(@1, @2, exprUnary($1)); }
    | Expression T_LT Expression            { BUILD(@1, @3, exprBinary(LT)); }
    | Expression T_LEQ Expression           { BUILD(@1, @3, exprBinary(LE)); }
    | Expression T_EQ Expression            { BUILD(@1, @3, exprBinary(EQ)); }
    | Expression T_NEQ Expression           { BUILD(@1, @3, exprBinary(NEQ)); }
    | Expression T_GT Expression            { BUILD(@1, @3, exprBinary(GT)); }
    | Expression T_GEQ Expression           { BUILD(@1, @3, exprBinary(GE)); }
    | Expression T_PLUS Expression          { BUILD(@1, @3, exprBinary(PLUS)); }
    | Expression T_MINUS Expression         { BUILD(@1, @3, exprBinary(MINUS)); }
    | Expression T_MULT Expression          { BUILD(@1, @3, exprBinary(MULT)); }
    | Expression T_DIV Expression           { BUILD(@1, @3, exprBinary(DIV)); }
    | Expression T_MOD Expression           { BUILD(@1, @3, exprBinary(MOD)); }
    | Expression '&' Expression             { BUILD(@1, @3, exprBinary(BIT_AND)); }
    | Expression T_OR Expression            { BUILD(@1, @3, exprBinary(BIT_OR)); }
    | Expression T_XOR Expression           { BUILD(@1, @3, exprBinary(BIT_XOR)); }
    | Expression T_LSHIFT Expression        { BUILD(@1, @3, exprBinary(BIT_LSHIFT)); }
    | Expression T_RSHIFT Expression        { BUILD(@1, @3, exprBinary(BIT_RSHIFT)); }
    | Expression T_BOOL_AND Expression      { BUILD(@1, @3, exprBinary(AND)); }
    | Expression T_BOOL_OR Expression       { BUILD(@1, @3, exprBinary(OR)); }
    | Expression '?' Expression ':' Expression
                                            { BUILD(@1, @5, exprInlineIf()); }
    | Expression '.' NonTypeId              { BUILD(@1, @3, exprDot($3)); }
    | Expression '\''                       { BUILD(@1, @2, exprUnary(RATE)); }
    | T_DEADLOCK                            { BUILD(@1, @1, exprDeadlock()); }
    | Expression T_KW_IMPLY
        { BUILD(@1, @1, exprUnary(NOT)); }
      Expression
        { BUILD(@3, @3, exprBinary(OR)); }
    | Expression T_KW_AND Expression        { BUILD(@1, @3, exprBinary(AND)); }
    | Expression T_KW_OR Expression         { BUILD(@1, @3, exprBinary(OR)); }
    | T_KW_NOT Expression                   { BUILD(@1, @2, exprUnary(NOT)); }
    | Expression T_MIN Expression           { BUILD(@1, @3, exprBinary(MIN)); }
    | Expression T_MAX Expression           { BUILD(@1, @3, exprBinary(MAX)); }
    | T_FORALL '(' Id ':' Type ')'
        { BUILD(@1, @6, exprForAllBegin($3)); }
      Expression %prec T_FORALL
        { BUILD(@1, @8, exprForAllEnd($3)); }
    | T_EXISTS '(' Id ':' Type ')'
        { BUILD(@1, @6, exprExistsBegin($3)); }
      Expression %prec T_EXISTS
        { BUILD(@1, @8, exprExistsEnd($3)); }
    | Assignment
    | T_AF Expression                       { BUILD(@1, @2, exprUnary(AF)); }
    | T_AG Expression                       { BUILD(@1, @2, exprUnary(AG)); }
    | T_EF Expression                       { BUILD(@1, @2, exprUnary(EF)); }
    | T_EG Expression                       { BUILD(@1, @2, exprUnary(EG)); }
    | Expression T_LEADSTO Expression       { BUILD(@1, @3, exprBinary(LEADSTO)); }
    | 'A' '[' Expression 'U' Expression ']' { BUILD(@1, @6, exprBinary(A_UNTIL)); }
    | 'A' '[' Expression 'W' Expression ']' { BUILD(@1, @6, exprBinary(A_WEAKUNTIL)); }
    ;

/* The call begins as soon as its '(' is read, before any argument; one
 * symbol serves both call rules so that they share that first step. Its
 * range is that of the callee and the parenthesis before it. */
CallBegin
    : %empty                                { BUILD(@-1, @0, exprCallBegin()); }
    ;

Assignment
    : Expression AssignOp Expression %prec T_ASSIGNMENT
                                            { BUILD(@1, @3, exprAssignment($2)); }
    ;

AssignOp
    : T_ASSIGNMENT                          { $$ = ASSIGN; }
    | T_ASSPLUS                             { $$ = ASSPLUS; }
    | T_ASSMINUS                            { $$ = ASSMINUS; }
    | T_ASSDIV                              { $$ = ASSDIV; }
    | T_ASSMOD                              { $$ = ASSMOD; }
    | T_ASSMULT                             { $$ = ASSMULT; }
    | T_ASSAND                              { $$ = ASSAND; }
    | T_ASSOR                               { $$ = ASSOR; }
    | T_ASSXOR                              { $$ = ASSXOR; }
    | T_ASSLSHIFT                           { $$ = ASSLSHIFT; }
    | T_ASSRSHIFT                           { $$ = ASSRSHIFT; }
    ;

UnaryOp
    : T_MINUS                               { $$ = MINUS; }
    | T_PLUS                                { $$ = PLUS; }
    | T_EXCLAM                              { $$ = NOT; }
    ;

ArgList
    : %empty                                { $$ = 0; }
    | Expression                            { $$ = 1; }
    | ArgList ',' Expression                { $$ = $1 + 1; }
    ;

/* ---- Old syntax. */

OldXTA
    : OldDeclaration Instantiations System
    ;

OldDeclaration
    : %empty
    | OldDeclaration OldVarDecl
    | OldDeclaration OldProcDecl
    ;

OldVarDecl
    : VariableDecl
    | T_OLDCONST
        { BUILD(@1, @1, typeInt(PREFIX_CONST)); }
      OldConstDeclIdList ';'
        { BUILD(@1, @3, typePop()); }
    | T_OLDCONST error ';'
    ;

OldConstDeclIdList
    : OldConstDeclId
    | OldConstDeclIdList ',' OldConstDeclId
    ;

OldConstDeclId
    : NonTypeId
        { BUILD(@1, @1, typeDuplicate()); }
      ArrayDecl Initializer
        { BUILD(@1, @4, declVar($1, true)); }
    ;

OldProcDecl
    : T_PROCESS Id OldProcParams '{'
        <openProcess>{ BUILD(@1, @4, procBegin($2)); $$ = 1; }
      OldProcBody '}'
        { (void)$5; BUILD(@5, @6, procEnd()); }
    | T_PROCESS Id OldProcParams error '{'
        <openProcess>{ BUILD(@1, @5, procBegin($2)); $$ = 1; }
      OldProcBody '}'
        { (void)$6; BUILD(@6, @7, procEnd()); }
    | T_PROCESS Id error '{'
        <openProcess>{ BUILD(@1, @4, procBegin($2)); $$ = 1; }
      OldProcBody '}'
        { (void)$5; BUILD(@5, @6, procEnd()); }
    | T_PROCESS error '{'
        <openProcess>{ BUILD(@1, @3, procBegin("_")); $$ = 1; }
      OldProcBody '}'
        { (void)$4; BUILD(@4, @5, procEnd()); }
    | T_PROCESS Id '{'
        <openProcess>{ BUILD(@1, @3, procBegin($2)); $$ = 1; }
      OldProcBody '}'
        { (void)$4; BUILD(@4, @5, procEnd()); }
    ;

OldProcParams
    : '(' ')'
    | '(' OldProcParamList ')'
    | '(' error ')'
    ;

OldProcParamList
    : OldProcParam                          { BUILD(@1, @1, typePop()); }
    | OldProcConstParam
    | OldProcParamList ';' OldProcParam     { BUILD(@1, @3, typePop()); }
    | OldProcParamList ';' OldProcConstParam
    ;

OldProcParam
    : Type
        { BUILD(@1, @1, typeDuplicate()); }
      NonTypeId ArrayDecl
        { BUILD(@1, @4, declParameter($3, true)); }
    | OldProcParam
        { BUILD(@1, @1, typeDuplicate()); }
      ',' NonTypeId ArrayDecl
        { BUILD(@1, @5, declParameter($4, true)); }
    ;

OldProcConstParam
    : T_OLDCONST
        { BUILD(@1, @1, typeInt(PREFIX_CONST)); }
      NonTypeId ArrayDecl
        { BUILD(@3, @4, declParameter($3, false)); }
    | OldProcConstParam ','
        { BUILD(@1, @1, typeInt(PREFIX_CONST)); }
      NonTypeId ArrayDecl
        { BUILD(@4, @5, declParameter($4, false)); }
    ;

OldProcBody
    : OldVarDeclList OldStates LocFlags Init OldTransitions
    ;

OldVarDeclList
    : %empty
    | OldVarDeclList OldVarDecl
    ;

OldStates
    : T_STATE OldStateDeclList ';'
    | error ';'
    ;

OldStateDeclList
    : OldStateDecl
    | OldStateDeclList ',' OldStateDecl
    ;

OldStateDecl
    : NonTypeId                             { BUILD(@1, @1, procState($1, false)); }
    | NonTypeId '{' OldInvariant '}'        { BUILD(@1, @4, procState($1, true)); }
    ;

OldInvariant
    : Expression
    | Expression error ','
    | OldInvariant ',' Expression           { BUILD(@1, @3, exprBinary(AND)); }
    ;

OldTransitions
    : %empty
    | T_TRANS OldTransitionList ';'
    | T_TRANS error ';'
    ;

OldTransitionList
    : OldTransition
    | OldTransitionList ',' OldTransitionOpt
    ;

OldTransition
    : NonTypeId T_ARROW NonTypeId '{'
        { BUILD(@1, @3, procEdgeBegin($1, $3, true)); }
      OldGuard Sync Assign '}'
        {
            copyText(lastEdgeSource, $1);
            BUILD(@1, @8, procEdgeEnd($1, $3));
        }
    ;

OldTransitionOpt
    : T_ARROW NonTypeId '{'
        { BUILD(@1, @2, procEdgeBegin(lastEdgeSource, $2, true)); }
      OldGuard Sync Assign '}'
        { BUILD(@1, @7, procEdgeEnd(lastEdgeSource, $2)); }
    | OldTransition
    ;

OldGuard
    : %empty
    | T_GUARD OldGuardList ';'              { BUILD(@2, @2, procGuard()); }
    | T_GUARD OldGuardList error ';'        { BUILD(@2, @3, procGuard()); }
    ;

OldGuardList
    : Expression
    | OldGuardList ',' Expression           { BUILD(@1, @3, exprBinary(AND)); }
    ;

/* ---- Property lists: one property per line, empty lines ignored. */

PropertyList
    : PropertyList2 Property
    ;

PropertyList2
    : %empty
    | PropertyList2 Property '\n'
    ;

Property
    : %empty
    | Expression                            { BUILD(@1, @1, property()); }
    | T_CONTROL ':' Expression
        {
            BUILD(@1, @3, exprUnary(CONTROL));
            BUILD(@1, @3, property());
        }
    ;

%%

/* Syntax errors name the lookahead token and, when there are at most four,
 * the tokens the state would have accepted, in token order. */
static const char* tokenName(yysymbol_kind_t symbol)
{
    switch (symbol) {
    case YYSYMBOL_YYEOF: return "$end";
    case YYSYMBOL_YYerror: return "error";
    case YYSYMBOL_YYUNDEF: return "$undefined";
    default: return yysymbol_name(symbol);
    }
}

static void reportAtLookahead(const char* message)
{
    if (kivo_builder != nullptr) {
        kivo_builder->setPosition(kivo_lloc.start, kivo_lloc.end);
        kivo_builder->reportError(message);
    }
}

static int yyreport_syntax_error(const yypcontext_t* context)
{
    enum { MAX_EXPECTED = 4 };
    // A state that does nothing but reduce has no token to name.
    if (yypcontext_token(context) == YYSYMBOL_YYEMPTY
        || yypact_value_is_default(yypact[+*context->yyssp])) {
        reportAtLookahead("syntax error");
        return 0;
    }
    yysymbol_kind_t expected[MAX_EXPECTED];
    int count = yypcontext_expected_tokens(context, expected, MAX_EXPECTED);
    try {
        std::string message = "syntax error, unexpected ";
        message += tokenName(yypcontext_token(context));
        for (int i = 0; i < count; ++i) {
            message += i == 0 ? ", expecting " : " or ";
            message += tokenName(expected[i]);
        }
        reportAtLookahead(message.c_str());
    } catch (const std::bad_alloc&) {
        // No room for the message: say what can be said, then stop as if
        // the stacks were exhausted.
        reportAtLookahead("syntax error");
        return 2;
    }
    return 0;
}

static void kivo_error(const char* message)
{
    reportAtLookahead(message);
}
