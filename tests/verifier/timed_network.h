/*
 * Describes a small network of timed automata and its queries as plain data, and prints both in
 * the model's text syntax. A Network holds clock names, the range and start value of v, and its
 * processes; each process has a kind and an invariant per location, plus edges that carry guards,
 * a synchronisation, resets and an update. Network::text prints the declarations, then each
 * process through edgeText, then the system line. Formulas are trees of shared, immutable nodes
 * built by the helper functions, and their text adds only the parentheses that operator binding
 * needs; a Query pairs a kind with one or two formulas. Clock, process and location fields are
 * used directly as vector indices, so they must be in range.
 */
#ifndef ZALMIR_TESTS_VERIFIER_TIMED_NETWORK_H
#define ZALMIR_TESTS_VERIFIER_TIMED_NETWORK_H

// A small network of timed automata and the queries asked of it, as plain
// data with its model and query text: clocks, one bounded integer v, the
// channel a and the urgent channel u, processes whose locations may be
// urgent or committed and carry clock invariants, edges with clock and
// integer guards, a synchronisation, clock resets to 0 and one update of v.
// region_graph.h gives it its meaning.

#include "clock_region.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace region_test
{
    // NORMAL locations print no declaration; URGENT and COMMITTED ones are listed after the state
    // list.
    enum class LocationKind
    {
        NORMAL,
        URGENT,
        COMMITTED
    };

    /// The update of v on an edge.
    struct Update
    {
        enum Kind
        {
            NONE,
            SET,        ///< v = value
            INCREMENT,  ///< v = v + 1
            CYCLE,      ///< v = (v + 1) % 4
            MIRROR      ///< v = 3 - v
        };
        Kind kind = NONE;
        int value = 0;

        // CYCLE wraps 3 to 0 and MIRROR maps 1 to 2, while NONE returns v unchanged. No result is
        // limited to [0, valueMax] here.
        int apply(int v) const
        {
            switch (kind) {
            case SET:
                return value;
            case INCREMENT:
                return v + 1;
            case CYCLE:
                return (v + 1) % 4;
            case MIRROR:
                return 3 - v;
            default:
                return v;
            }
        }
        // NONE gives an empty string, but edgeText skips NONE updates anyway.
        std::string text() const
        {
            switch (kind) {
            case SET:
                return "v = " + std::to_string(value);
            case INCREMENT:
                return "v = v + 1";
            case CYCLE:
                return "v = (v + 1) % 4";
            case MIRROR:
                return "v = 3 - v";
            default:
                return "";
            }
        }
    };

    /// v op bound.
    struct ValueAtom
    {
        Compare op;
        int bound;
    };

    enum class Channel
    {
        NONE,
        PLAIN,  ///< a
        URGENT  ///< u: its edges carry no clock guard
    };

    // source and target are the process's local location indices, and resets holds indices into
    // Network::clocks.
    struct NetworkEdge
    {
        int source = 0;
        int target = 0;
        std::vector<ClockAtom> guard;       ///< a conjunction
        std::vector<ValueAtom> valueGuard;  ///< a conjunction
        Channel channel = Channel::NONE;
        // Ignored when channel is NONE.
        bool send = false;  ///< a! rather than a? (with a channel)
        std::vector<int> resets;
        Update update;
    };

    struct NetworkProcess
    {
        std::string name;
        std::vector<LocationKind> kinds;                ///< one per location
        // Must have the same size as kinds, since text reads it by location index.
        std::vector<std::vector<ClockAtom>> invariant;  ///< one conjunction of upper bounds per location
        std::vector<NetworkEdge> edges;

        int locations() const { return static_cast<int>(kinds.size()); }
        /// Location names are l0, l1, ...
        static std::string locationName(int l) { return "l" + std::to_string(l); }
    };

    struct Network
    {
        std::vector<std::string> clocks;
        // Printed as the range of v; neither Update::apply nor the guards check it.
        int valueMax = 3;  ///< v is int[0, valueMax]
        int valueInitial = 0;
        std::vector<NetworkProcess> processes;

        // Prints the clock's name, the compareText of op and the bound, with no spaces between
        // them.
        std::string atomText(const ClockAtom& atom) const
        {
            return clocks[static_cast<size_t>(atom.clock)] + compareText(atom.op)
                   + std::to_string(atom.bound);
        }

        // An edge from l0 to l1 with no guard, sending on a, resetting clock x and incrementing v
        // prints as "l0 -> l1 { sync a!; assign x = 0, v = v + 1; }".
        std::string edgeText(int process, int edge) const
        {
            const NetworkProcess& p = processes[static_cast<size_t>(process)];
            const NetworkEdge& e = p.edges[static_cast<size_t>(edge)];
            std::ostringstream out;
            out << NetworkProcess::locationName(e.source) << " -> " << NetworkProcess::locationName(e.target)
                << " {";
            // Clock atoms come before value atoms, and all are joined with "&&" after a single
            // "guard".
            std::vector<std::string> guard;
            for (const ClockAtom& atom : e.guard) {
                guard.push_back(atomText(atom));
            }
            for (const ValueAtom& atom : e.valueGuard) {
                guard.push_back("v" + std::string(compareText(atom.op)) + std::to_string(atom.bound));
            }
            for (size_t g = 0; g < guard.size(); ++g) {
                out << (g == 0 ? " guard " : " && ") << guard[g];
            }
            // Each section ends with ";" only if something was printed in it.
            out << (guard.empty() ? "" : ";");
            if (e.channel != Channel::NONE) {
                out << " sync " << (e.channel == Channel::PLAIN ? "a" : "u") << (e.send ? "!" : "?") << ";";
            }
            std::vector<std::string> updates;
            for (int c : e.resets) {
                updates.push_back(clocks[static_cast<size_t>(c)] + " = 0");
            }
            if (e.update.kind != Update::NONE) {
                updates.push_back(e.update.text());
            }
            for (size_t u = 0; u < updates.size(); ++u) {
                out << (u == 0 ? " assign " : ", ") << updates[u];
            }
            out << (updates.empty() ? "" : ";") << " }";
            return out.str();
        }

        /// The model in the text syntax, one line per declaration and process.
        std::string text() const
        {
            std::ostringstream out;
            out << "clock ";
            for (size_t c = 0; c < clocks.size(); ++c) {
                out << (c == 0 ? "" : ", ") << clocks[c];
            }
            out << "; int[0," << valueMax << "] v = " << valueInitial << "; chan a; urgent chan u;\n";
            for (size_t process = 0; process < processes.size(); ++process) {
                const NetworkProcess& p = processes[process];
                out << "process " << p.name << "() { state ";
                for (int l = 0; l < p.locations(); ++l) {
                    out << (l == 0 ? "" : ", ") << NetworkProcess::locationName(l);
                    // A location's invariant follows its name in braces, its atoms joined with
                    // "&&".
                    const std::vector<ClockAtom>& invariant = p.invariant[static_cast<size_t>(l)];
                    for (size_t k = 0; k < invariant.size(); ++k) {
                        out << (k == 0 ? " { " : " && ") << atomText(invariant[k]);
                    }
                    out << (invariant.empty() ? "" : " }");
                }
                out << ";";
                // Urgent locations are listed before committed ones, and a kind with no locations
                // prints nothing.
                for (LocationKind kind : {LocationKind::URGENT, LocationKind::COMMITTED}) {
                    std::string names;
                    for (int l = 0; l < p.locations(); ++l) {
                        if (p.kinds[static_cast<size_t>(l)] == kind) {
                            names += (names.empty() ? "" : ", ") + NetworkProcess::locationName(l);
                        }
                    }
                    if (!names.empty()) {
                        out << (kind == LocationKind::URGENT ? " urgent " : " commit ") << names << ";";
                    }
                }
                // Every process starts in l0.
                out << " init l0;";
                for (size_t e = 0; e < p.edges.size(); ++e) {
                    out << (e == 0 ? " trans " : ", ")
                        << edgeText(static_cast<int>(process), static_cast<int>(e));
                }
                out << (p.edges.empty() ? "" : ";") << " }\n";
            }
            out << "system ";
            for (size_t process = 0; process < processes.size(); ++process) {
                out << (process == 0 ? "" : ", ") << processes[process].name;
            }
            out << ";\n";
            return out.str();
        }

        /// The largest constant of any clock guard or invariant.
        int maxConstant() const
        {
            // Only clock constants count, not value bounds, so a network with no clock guards or
            // invariants gives 0.
            int largest = 0;
            for (const NetworkProcess& p : processes) {
                for (const std::vector<ClockAtom>& invariant : p.invariant) {
                    for (const ClockAtom& atom : invariant) {
                        largest = std::max(largest, atom.bound);
                    }
                }
                for (const NetworkEdge& e : p.edges) {
                    for (const ClockAtom& atom : e.guard) {
                        largest = std::max(largest, atom.bound);
                    }
                }
            }
            return largest;
        }
    };

    // ------------------------------------------------------------------------
    // State formulas and queries

    struct Formula;
    using FormulaRef = std::shared_ptr<const Formula>;

    // A single tagged node type: the fields that matter depend on kind, and the others keep their
    // defaults.
    struct Formula
    {
        enum Kind
        {
            TRUTH,
            LOCATION,  ///< process is in location
            VALUE,     ///< v op bound
            CLOCK,     ///< atom
            DEADLOCK,
            NOT,
            AND,
            OR
        };
        Kind kind = TRUTH;
        int process = 0;
        int location = 0;
        ValueAtom value{Compare::EQUAL, 0};
        ClockAtom atom{0, Compare::EQUAL, 0};
        // Shared pointers let one subformula appear in several trees; nodes are never changed once
        // built.
        FormulaRef left, right;  ///< NOT: left only

        /// The query text, parenthesised wherever an operand is compound.
        std::string text(const Network& network) const
        {
            // "not" binds more loosely than "||" and "&&".
            auto operand = [&](const FormulaRef& f) {
                const std::string t = f->text(network);
                const bool loose =
                    f->kind == AND || f->kind == OR || (f->kind == NOT && f->left->kind == DEADLOCK);
                return loose ? "(" + t + ")" : t;
            };
            switch (kind) {
            case TRUTH:
                return "true";
            case LOCATION:
                return network.processes[static_cast<size_t>(process)].name + "."
                       + NetworkProcess::locationName(location);
            case VALUE:
                return "v" + std::string(compareText(value.op)) + std::to_string(value.bound);
            case CLOCK:
                return network.atomText(atom);
            case DEADLOCK:
                return "deadlock";
            case NOT:
                // "!" binds more tightly than a comparison.
                if (left->kind == DEADLOCK) {
                    return "not deadlock";
                }
                // Locations, truth and negations take "!" directly. Values, clocks, AND and OR are
                // wrapped whole as "!(...)", and a nested "not deadlock" is parenthesised by
                // operand.
                return left->kind == LOCATION || left->kind == TRUTH || left->kind == NOT
                           ? "!" + operand(left)
                           : "!(" + left->text(network) + ")";
            case AND:
                return operand(left) + " && " + operand(right);
            // Any kind not handled above is printed as OR.
            default:
                return operand(left) + " || " + operand(right);
            }
        }

        // Only CLOCK nodes add their bound; the recursion visits left and right wherever they are
        // set.
        int maxConstant() const
        {
            int largest = kind == CLOCK ? atom.bound : 0;
            for (const FormulaRef& f : {left, right}) {
                if (f) {
                    largest = std::max(largest, f->maxConstant());
                }
            }
            return largest;
        }
    };

    // A default-built Formula has kind TRUTH.
    inline FormulaRef truth()
    {
        return std::make_shared<Formula>();
    }
    inline FormulaRef inLocation(int process, int location)
    {
        auto f = std::make_shared<Formula>();
        f->kind = Formula::LOCATION;
        f->process = process;
        f->location = location;
        return f;
    }
    inline FormulaRef valueIs(Compare op, int bound)
    {
        auto f = std::make_shared<Formula>();
        f->kind = Formula::VALUE;
        f->value = ValueAtom{op, bound};
        return f;
    }
    inline FormulaRef clockIs(int clock, Compare op, int bound)
    {
        auto f = std::make_shared<Formula>();
        f->kind = Formula::CLOCK;
        f->atom = ClockAtom{clock, op, bound};
        return f;
    }
    inline FormulaRef clockIs(ClockAtom atom)
    {
        return clockIs(atom.clock, atom.op, atom.bound);
    }
    inline FormulaRef valueIs(ValueAtom atom)
    {
        return valueIs(atom.op, atom.bound);
    }
    inline FormulaRef deadlock()
    {
        auto f = std::make_shared<Formula>();
        f->kind = Formula::DEADLOCK;
        return f;
    }
    inline FormulaRef negation(FormulaRef operand)
    {
        auto f = std::make_shared<Formula>();
        f->kind = Formula::NOT;
        f->left = std::move(operand);
        return f;
    }
    /// left AND right, or left OR right.
    inline FormulaRef binary(Formula::Kind kind, FormulaRef left, FormulaRef right)
    {
        auto f = std::make_shared<Formula>();
        f->kind = kind;
        f->left = std::move(left);
        f->right = std::move(right);
        return f;
    }
    inline FormulaRef conjunction(FormulaRef left, FormulaRef right)
    {
        return binary(Formula::AND, std::move(left), std::move(right));
    }
    inline FormulaRef disjunction(FormulaRef left, FormulaRef right)
    {
        return binary(Formula::OR, std::move(left), std::move(right));
    }

    /// A query: kind first, or first --> second. The kinds are numbered as
    /// the property builder numbers them.
    struct Query
    {
        enum Kind
        {
            ALWAYS = 0,              ///< A[] first
            POSSIBLY = 1,            ///< E<> first
            POTENTIALLY_ALWAYS = 2,  ///< E[] first
            EVENTUALLY = 3,          ///< A<> first
            LEADS_TO = 4             ///< first --> second
        };
        Kind kind;
        FormulaRef first;
        FormulaRef second;  ///< LEADS_TO only

        std::string text(const Network& network) const
        {
            // Indexed by kind 0 to 3; LEADS_TO is handled before this array is read.
            static const char* const prefixes[] = {"A[] ", "E<> ", "E[] ", "A<> "};
            if (kind == LEADS_TO) {
                return first->text(network) + " --> " + second->text(network);
            }
            return prefixes[kind] + first->text(network);
        }
        // A missing second formula counts as 0.
        int maxConstant() const { return std::max(first->maxConstant(), second ? second->maxConstant() : 0); }
        static const char* kindName(Kind kind)
        {
            // Unlike prefixes, this array also covers LEADS_TO at index 4.
            static const char* const names[] = {"A[]", "E<>", "E[]", "A<>", "-->"};
            return names[kind];
        }
    };
}

#endif
