/*
 * Renders bounds, constraint lists, DBMs, differences between two DBMs and federations as text, to
 * an ostream or, through io::writeToFile, to a FILE. to_string turns a DBM into a formula over
 * named clocks. It keeps only the bounds that mingraph_analyse and mingraph_drop_lower_bounds
 * leave and prints fixed differences once as equalities. A federation's DBMs are joined with " ||
 * ".
 */
#include "dbm/print.h"

#include <memory>

#include "base/file_stream_buffer.h"
#include "base/word_array.h"
#include "dbm/dbm_ref.h"
#include "dbm/fed.h"
#include "dbm/mingraph.h"

// Values strictly between -BOUND_INF_CONSTANT and BOUND_INF_CONSTANT print as numbers, the two
// extremes as INF and -INF, and anything beyond them as "illegal".
std::ostream& print_bound_value(std::ostream& out, int32_t value)
{
    if (value == BOUND_INF_CONSTANT) {
        out << "INF";
    } else if (value == -BOUND_INF_CONSTANT) {
        out << "-INF";
    } else if (value > -BOUND_INF_CONSTANT && value < BOUND_INF_CONSTANT) {
        out << value;
    } else {
        out << "illegal";
    }
    return out;
}

// Output looks like "<=3" or "<-2".
std::ostream& print_raw_bound(std::ostream& out, raw_t raw)
{
    out << (dbm_raw_is_weak(raw) ? "<=" : "<");
    return print_bound_value(out, dbm_raw_constant(raw));
}

std::ostream& print_bound_array(std::ostream& out, const int32_t* values, uint32_t n)
{
    out << '[';
    for (uint32_t k = 0; k < n; ++k) {
        if (k != 0) {
            out << ' ';
        }
        print_bound_value(out, values[k]);
    }
    return out << ']';
}

std::ostream& print_raw_bound_array(std::ostream& out, const raw_t* raws, uint32_t n)
{
    out << '[';
    for (uint32_t k = 0; k < n; ++k) {
        if (k != 0) {
            out << ' ';
        }
        print_raw_bound(out, raws[k]);
    }
    return out << ']';
}

// For i 1, j 2 and bound <=3 this prints "x1-x2<=3".
std::ostream& print_constraint(std::ostream& out, const dbm::difference_constraint_t& constraint)
{
    out << 'x' << constraint.i << "-x" << constraint.j;
    return print_raw_bound(out, constraint.value);
}

// Unlike print_constraint, the indices appear in parentheses, as in "(1)-(2)<3", separated by
// single spaces.
std::ostream& print_constraints(std::ostream& out, const dbm::difference_constraint_t* constraints,
                                uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k) {
        if (k != 0) {
            out << ' ';
        }
        out << '(' << constraints[k].i << ")-(" << constraints[k].j << ')';
        print_raw_bound(out, constraints[k].value);
    }
    return out;
}

// A null matrix prints nothing; each entry is followed by a tab and each row ends with a backslash
// and a newline.
std::ostream& print_dbm(std::ostream& out, const raw_t* dbm, uint32_t dim)
{
    if (dbm == nullptr) {
        return out;
    }
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            print_raw_bound(out, dbm[i * dim + j]) << '\t';
        }
        out << "\\\n";
    }
    return out;
}

namespace
{
    /// The rows of first, marking with "*" the entries that differ in second.
    void printMarkedRows(std::ostream& out, const raw_t* first, const raw_t* second, uint32_t dim)
    {
        // Entries are tab-separated with no trailing tab, and each starred entry is one whose raw
        // value differs at the same position.
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                uint32_t p = i * dim + j;
                if (j != 0) {
                    out << '\t';
                }
                print_raw_bound(out, first[p]);
                if (first[p] != second[p]) {
                    out << '*';
                }
            }
            out << '\n';
        }
    }
}

// Prints a's rows marked where b differs, a blank line, then b's rows marked where a differs, so
// each changed entry is starred in both blocks.
std::ostream& print_dbm_diff(std::ostream& out, const raw_t* a, const raw_t* b, uint32_t dim)
{
    out << "DBM diff " << dim << 'x' << dim << ":\n";
    if (dim == 0) {
        return out << '\n';
    }
    printMarkedRows(out, a, b, dim);
    out << '\n';
    printMarkedRows(out, b, a, dim);
    return out;
}

// Works on a copy, so dbm is printed as given. The buffer holds at least one entry, so dim 0 never
// asks for zero elements. When dbm_close_all returns false, the warning comes first and the diff
// still follows; the starred entries are those the closure changed.
std::ostream& print_dbm_closure_diff(std::ostream& out, const raw_t* dbm, uint32_t dim)
{
    size_t n = static_cast<size_t>(dim) * dim;
    std::unique_ptr<raw_t[]> closed(new raw_t[n == 0 ? 1 : n]);
    copy_words(closed.get(), dbm, n);
    if (dim != 0 && !dbm_close_all(closed.get(), dim)) {
        out << "Warning: empty DBM! ";
    }
    return print_dbm_diff(out, dbm, closed.get(), dim);
}

// Prints each node's DBM in list order, with a blank line between them, inside braces.
std::ostream& print_dbm_list(std::ostream& out, const dbm::dbm_node_t* first, uint32_t dim)
{
    out << "{\n";
    for (const dbm::dbm_node_t* node = first; node != nullptr; node = node->next) {
        if (node != first) {
            out << '\n';
        }
        print_dbm(out, node->dbm.getEntries(), dim);
    }
    return out << "}\n";
}

std::ostream& print_dbm_ref(std::ostream& out, const dbm::dbm_ref_t& dbm)
{
    if (dbm.isEmpty()) {
        return out;
    }
    return print_dbm(out, dbm.getEntries(), dbm.getDimension());
}

// The header reads like "1 DBM 3x3 {", switching to "DBMs" from two on. A dimension-1 federation
// prints the bound <=0 once if it has any DBM, however many there are; other dimensions print
// every DBM, separated by commas.
std::ostream& print_federation(std::ostream& out, const dbm::fed_t& fed)
{
    uint32_t count = fed.size();
    uint32_t dim = fed.getDimension();
    out << count << (count < 2 ? " DBM " : " DBMs ") << dim << 'x' << dim << " {\n";
    if (dim != 1) {
        for (const dbm::dbm_node_t* node = fed.getList(); node != nullptr; node = node->next) {
            if (node != fed.getList()) {
                out << ",\n";
            }
            print_dbm_ref(out, node->dbm);
        }
    } else if (count != 0) {
        print_raw_bound(out, BOUND_LE_0) << '\n';
    }
    return out << '}';
}

// The FILE forms: one unbuffered stream over the file per call.

FILE* print_bound_value(FILE* file, int32_t value)
{
    return io::writeToFile(file, [&](std::ostream& out) { print_bound_value(out, value); });
}

FILE* print_raw_bound(FILE* file, raw_t raw)
{
    return io::writeToFile(file, [&](std::ostream& out) { print_raw_bound(out, raw); });
}

FILE* print_bound_array(FILE* file, const int32_t* values, uint32_t n)
{
    return io::writeToFile(file, [&](std::ostream& out) { print_bound_array(out, values, n); });
}

FILE* print_raw_bound_array(FILE* file, const raw_t* raws, uint32_t n)
{
    return io::writeToFile(file, [&](std::ostream& out) { print_raw_bound_array(out, raws, n); });
}

FILE* print_constraints(FILE* file, const dbm::difference_constraint_t* constraints, uint32_t n)
{
    return io::writeToFile(file, [&](std::ostream& out) { print_constraints(out, constraints, n); });
}

FILE* print_dbm(FILE* file, const raw_t* dbm, uint32_t dim)
{
    return io::writeToFile(file, [&](std::ostream& out) { print_dbm(out, dbm, dim); });
}

FILE* print_dbm_diff(FILE* file, const raw_t* a, const raw_t* b, uint32_t dim)
{
    return io::writeToFile(file, [&](std::ostream& out) { print_dbm_diff(out, a, b, dim); });
}

FILE* print_dbm_closure_diff(FILE* file, const raw_t* dbm, uint32_t dim)
{
    return io::writeToFile(file, [&](std::ostream& out) { print_dbm_closure_diff(out, dbm, dim); });
}

FILE* print_dbm_list(FILE* file, const dbm::dbm_node_t* first, uint32_t dim)
{
    return io::writeToFile(file, [&](std::ostream& out) { print_dbm_list(out, first, dim); });
}

namespace dbm
{
    // Indices past the list fall back to "x" plus the index, so clock 3 with a two-name list is
    // "x3".
    std::string ClockNameList::getClockName(uint32_t k) const
    {
        if (k < names.size()) {
            return names[k];
        }
        return "x" + std::to_string(k);
    }

    namespace
    {
        /// Appends the constant of a raw bound after a prefix ("==", "<=", "<").
        void appendConstant(std::string& text, const char* prefix, int32_t constant)
        {
            // A 32-byte buffer is enough for any of the short prefixes plus an int32 value.
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%s%d", prefix, constant);
            text += buffer;
        }

        /// Appends "name(i)" or "name(i)-name(j)" (j = 0 leaves out the reference clock).
        void appendDifference(std::string& text, const ClockNames& names, uint32_t i, uint32_t j)
        {
            text += names.getClockName(i);
            if (j != 0) {
                text += '-';
                text += names.getClockName(j);
            }
        }

        // Bit p is bit p & 31 of word p >> 5, the layout mingraph_analyse fills.
        bool testBit(const uint32_t* bits, uint32_t p)
        {
            return (bits[p >> 5] >> (p & 31)) & 1;
        }

        /// Clears bit p; true when it was set.
        bool clearBit(uint32_t* bits, uint32_t p)
        {
            bool wasSet = testBit(bits, p);
            bits[p >> 5] &= ~(1u << (p & 31));
            return wasSet;
        }
    }

    // Returns "false" for an empty DBM, and "true" when no bound survives the analysis and the
    // dropping of lower bounds. Otherwise it returns the kept bounds in ascending position order,
    // joined by " && " inside parentheses. n counts the bits still to print, so the scan stops
    // after the last one.
    std::string to_string(const dbm_ref_t& ref, const ClockNames& names)
    {
        if (ref.isEmpty()) {
            return "false";
        }
        const uint32_t dim = ref.getDimension();
        const raw_t* m = ref.getEntries();
        std::vector<uint32_t> bits(mingraph_bit_words(dim) + 1, 0);
        uint32_t n = mingraph_analyse(m, dim, bits.data());
        n = mingraph_drop_lower_bounds(m, dim, bits.data(), n);
        if (n == 0) {
            return "true";
        }
        std::string text = "(";
        bool first = true;
        for (uint32_t p = 0; n > 0 && p < dim * dim; ++p) {
            if (!testBit(bits.data(), p)) {
                continue;
            }
            const uint32_t i = p / dim;
            const uint32_t j = p % dim;
            const raw_t bound = m[p];
            const raw_t mirror = m[j * dim + i];
            // A fixed difference: the constraint and its mirror meet in one value.
            const bool equality = dbm_raw_is_finite(mirror) && dbm_raw_add(bound, mirror) == BOUND_LE_0;
            if (!first) {
                text += " && ";
            }
            first = false;
            --n;
            // Clearing the mirror bit prints a fixed difference once, at whichever of its two
            // positions comes first; n drops only when the mirror bit was set.
            if (equality) {
                if (clearBit(bits.data(), j * dim + i) && n > 0) {
                    --n;
                }
            }
            // A row i other than 0 reads xi - xj against the bound, and column 0 leaves xi alone:
            // [1][0] = <=5 prints "x1<=5".
            if (i != 0) {
                if (equality) {
                    if (j != 0 && bound == BOUND_LE_0) {
                        text += names.getClockName(i);
                        text += "==";
                        text += names.getClockName(j);
                    } else {
                        appendDifference(text, names, i, j);
                        appendConstant(text, "==", dbm_raw_constant(bound));
                    }
                } else if (j != 0 && (bound == BOUND_LT_0 || bound == BOUND_LE_0)) {
                    text += names.getClockName(i);
                    text += dbm_raw_is_weak(bound) ? "<=" : "<";
                    text += names.getClockName(j);
                } else {
                    appendDifference(text, names, i, j);
                    appendConstant(text, dbm_raw_is_weak(bound) ? "<=" : "<", dbm_raw_constant(bound));
                }
            } else if (equality) {
                text += names.getClockName(j);
                appendConstant(text, "==", -dbm_raw_constant(bound));
            } else {
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "%d%s", -dbm_raw_constant(bound),
                              dbm_raw_is_weak(bound) ? "<=" : "<");
                text += buffer;
                text += names.getClockName(j);
            }
        }
        text += ')';
        return text;
    }

    // An empty federation is "false"; otherwise each DBM's formula is joined with " || ", in list
    // order.
    std::string to_string(const fed_t& fed, const ClockNames& names)
    {
        if (fed.isEmpty()) {
            return "false";
        }
        std::string text;
        for (const dbm_node_t* node = fed.getList(); node != nullptr; node = node->next) {
            if (node != fed.getList()) {
                text += " || ";
            }
            text += to_string(node->dbm, names);
        }
        return text;
    }

    // Forwards to the free function with the same names.
    std::string dbm_ref_t::to_string(const ClockNames& names) const
    {
        return dbm::to_string(*this, names);
    }

    std::string fed_t::to_string(const ClockNames& names) const
    {
        return dbm::to_string(*this, names);
    }
}
