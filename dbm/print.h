#ifndef ZALMIR_DBM_PRINT_H
#define ZALMIR_DBM_PRINT_H

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dbm/bound.h"
#include "dbm/dbm.h"

/// Text output of bounds, constraints, matrices and federations.
///
/// Every printer writes to a std::ostream and returns it; most also have a
/// form that writes to a C FILE through an unbuffered io::FileStreamBuffer,
/// which flushes the file when the printer returns and returns the file.
/// The printers keep no state; output errors are the stream's.
///
/// Bound values are printed as "INF" (1073741823), "-INF" (-1073741823), the
/// decimal value strictly between them, and "illegal" outside; raw bounds
/// as "<=" or "<" followed by the value of the bound (so BOUND_INF is <INF).

namespace dbm
{
    class dbm_ref_t;
    class fed_t;
    struct dbm_node_t;

    /// Source of clock names for the user-facing zone texts.
    class ClockNames
    {
    public:
        virtual ~ClockNames() = default;
        /// The name of clock k (k >= 1; 0 is the reference clock).
        virtual std::string getClockName(uint32_t k) const = 0;
    };

    /// Clock names from a list indexed by clock number; a clock beyond the
    /// list is named "x" followed by its number.
    class ClockNameList : public ClockNames
    {
    public:
        explicit ClockNameList(std::vector<std::string> names) : names(std::move(names)) {}
        std::string getClockName(uint32_t k) const override;

    private:
        std::vector<std::string> names;
    };

    /// A conjunction over clock names for one DBM: "false" for an empty
    /// handle, "true" when only the clocks' non-negativity holds, else
    /// "(c1 && c2 ...)" with the constraints of its minimal graph in row-major
    /// order, equalities written once ("x==3", "x==y", "x-y==2").
    std::string to_string(const dbm_ref_t& dbm, const ClockNames& names);

    /// A disjunction of the DBMs' conjunctions joined by " || "; "false" for
    /// the empty federation.
    std::string to_string(const fed_t& fed, const ClockNames& names);
}

std::ostream& print_bound_value(std::ostream& out, int32_t value);
FILE* print_bound_value(FILE* file, int32_t value);

/// "<=" or "<", then the bound's value.
std::ostream& print_raw_bound(std::ostream& out, raw_t raw);
FILE* print_raw_bound(FILE* file, raw_t raw);

/// "[v1 v2 ...]" with print_bound_value.
std::ostream& print_bound_array(std::ostream& out, const int32_t* values, uint32_t n);
FILE* print_bound_array(FILE* file, const int32_t* values, uint32_t n);

/// "[r1 r2 ...]" with print_raw_bound.
std::ostream& print_raw_bound_array(std::ostream& out, const raw_t* raws, uint32_t n);
FILE* print_raw_bound_array(FILE* file, const raw_t* raws, uint32_t n);

/// "x1-x0<=5".
std::ostream& print_constraint(std::ostream& out, const dbm::difference_constraint_t& constraint);

/// "(1)-(0)<=5 (2)-(1)<3": the items separated by one blank.
std::ostream& print_constraints(std::ostream& out, const dbm::difference_constraint_t* constraints,
                                uint32_t n);
FILE* print_constraints(FILE* file, const dbm::difference_constraint_t* constraints, uint32_t n);

/// Each row as its raw bounds, each followed by a tab, the row ended by a
/// backslash and a newline. Nothing for a null matrix or dimension 0.
std::ostream& print_dbm(std::ostream& out, const raw_t* dbm, uint32_t dim);
FILE* print_dbm(FILE* file, const raw_t* dbm, uint32_t dim);

/// "DBM diff dxd:", the rows of a, a blank line and the rows of b, each
/// entry that differs from the other matrix's marked with "*".
std::ostream& print_dbm_diff(std::ostream& out, const raw_t* a, const raw_t* b, uint32_t dim);
FILE* print_dbm_diff(FILE* file, const raw_t* a, const raw_t* b, uint32_t dim);

/// print_dbm_diff of the matrix against its closure (computed on a copy),
/// preceded by "Warning: empty DBM! " when the closure finds it empty.
std::ostream& print_dbm_closure_diff(std::ostream& out, const raw_t* dbm, uint32_t dim);
FILE* print_dbm_closure_diff(FILE* file, const raw_t* dbm, uint32_t dim);

/// "{\n", the matrix of every node of the list with print_dbm, separated by
/// "\n", then "}\n". Nodes holding an empty handle print nothing.
std::ostream& print_dbm_list(std::ostream& out, const dbm::dbm_node_t* first, uint32_t dim);
FILE* print_dbm_list(FILE* file, const dbm::dbm_node_t* first, uint32_t dim);

/// print_dbm of the handle's matrix; nothing for an empty handle.
std::ostream& print_dbm_ref(std::ostream& out, const dbm::dbm_ref_t& dbm);

/// "c DBM(s) dxd {\n", the matrices separated by ",\n", then "}" (no
/// newline). Dimension 1 prints "<=0\n" for a non-empty federation.
std::ostream& print_federation(std::ostream& out, const dbm::fed_t& fed);

#endif
