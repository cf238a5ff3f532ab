#include "verifier/stages/filter_configuration.h"

#include "verifier/search_properties.h"
#include "verifier/stages/extrapolation_filter.h"
#include "verifier/stages/priority_filter.h"
#include "verifier/stages/successor_filters.h"
#include "verifier/stages/trace_store_filter.h"
#include "verifier/stages/transition_filter.h"

using model::Bug;

namespace verifier
{
    FilterConfiguration::FilterConfiguration()
    {
        // The default registrations, in this order. A filter class joins by
        // enabling its line (its factory function is declared in its own
        // header). Classes not built yet stay disabled: creating them gives null
        // and the compounds leave them out. PROGRESS_FILTER, SORTING_FILTER and
        // SYMMETRY_FILTER are registered by the model checker per search;
        // EXPANSION_FILTER is never registered.
        //
        registerFactory(verifier::EXTRAPOLATION_FILTER, newExtrapolationFilter);
        registerFactory(verifier::DIFFERENCE_EXTRAPOLATION_FILTER, newExtrapolationFilter);
        registerFactory(verifier::LOCAL_EXTRAPOLATION_FILTER, newLocalExtrapolationFilter);
        registerFactory(verifier::LU_LOCAL_EXTRAPOLATION_FILTER, newLULocalExtrapolationFilter);
        registerFactory(verifier::DELAY_FILTER, newDelayFilter);
        registerFactory(verifier::SUCCESSOR_FILTER, newSuccessorFilter);
        registerFactory(verifier::TRANSITION_FILTER, newTransitionFilter);
        registerFactory(verifier::TRACESTORE_FILTER, newTraceStoreFilter);
        registerFactory(verifier::COPY_FILTER, newCopyFilter);
        registerFactory(verifier::PRIORITY_FILTER, newPriorityFilter);
        registerFactory(verifier::QUERY_FILTER, newQueryFilter);
    }

    FilterConfiguration::~FilterConfiguration() = default;

    namespace
    {
        void requireName(const char* name)
        {
            if (name == nullptr) {
                throw Bug("Filter name missing");
            }
        }
    }

    pipeline::Connectable* FilterConfiguration::create(const char* name) const
    {
        factory_t factory = getFactory(name);
        return factory != nullptr ? factory() : nullptr;
    }

    void FilterConfiguration::registerFactory(const char* name, factory_t factory)
    {
        requireName(name);
        factories[name] = factory;
    }

    void FilterConfiguration::alias(const char* name, const char* target)
    {
        // operator[] inserts an absent target with a null factory; the value is
        // copied, so name does not follow later changes of target.
        requireName(name);
        requireName(target);
        factory_t factory = factories[target];
        factories[name] = factory;
    }

    void FilterConfiguration::remove(const char* name)
    {
        if (name != nullptr) {
            factories.erase(name);
        }
    }

    bool FilterConfiguration::contains(const char* name) const
    {
        return name != nullptr && factories.count(name) != 0;
    }

    FilterConfiguration::factory_t FilterConfiguration::getFactory(const char* name) const
    {
        if (name == nullptr) {
            return nullptr;
        }
        auto found = factories.find(name);
        return found != factories.end() ? found->second : nullptr;
    }
}
