#ifndef ZALMIR_VERIFIER_LISTS_LIST_FACTORY_H
#define ZALMIR_VERIFIER_LISTS_LIST_FACTORY_H

// The lists a search gets for the options in force. The model checker
// stores its options and compiled system here and hands the two factories
// to its searches ("verifier:PWLISTFACTORY", "verifier:PASSEDLISTFACTORY"),
// which call them when they make their lists. The stored values are
// process-wide, like the model tables: one checker at a time.

#include "base/object.h"
#include "model/system.h"
#include "verifier/checker_options.h"

namespace verifier
{
    class PassedList;
    class PassedWaitingList;

    /// The process-wide copy of the options the list factories read.
    void setSearchOptions(const CheckerOptions& options);
    const CheckerOptions& getSearchOptions();
    /// The system newPassedWaitingList reads its progress measures from; none clears it.
    void setCurrentSystem(const base::Ref<model::System>& system);
    const base::Ref<model::System>& getCurrentSystem();

    /// List factories by the search options: "verifier:PASSEDLISTFACTORY" and
    /// "verifier:PWLISTFACTORY". Throw SystemException "Representation not
    /// supported" / "Order not supported" for values outside the options' range.
    PassedList* newPassedList();
    PassedWaitingList* newPassedWaitingList();

    /// The start-up switch ZALMIR_DISABLE_SWEEPLINE (read once; set means
    /// present in the environment).
    bool sweepLineDisabled();
}

#endif
