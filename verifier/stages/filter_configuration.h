#ifndef ZALMIR_VERIFIER_STAGES_FILTER_CONFIGURATION_H
#define ZALMIR_VERIFIER_STAGES_FILTER_CONFIGURATION_H

#include "base/object.h"
#include "model/exceptions.h"
#include "verifier/pipeline.h"

#include <map>
#include <string>

namespace verifier
{
    /// The registry through which compound stages make their members by name
    /// (the names of verifier/search_properties.h). The model checker brings it
    /// back to the defaults before each search and then registers, aliases or
    /// removes names so that one name stands for the class the search needs;
    /// compounds built afterwards pick up those choices.
    ///
    /// Names are found by their text, and the registry keeps its own copy of
    /// every name it is given, so a caller may pass a temporary buffer.
    class FilterConfiguration : public base::Object
    {
    public:
        /// Makes a new stage with default field values, configured afterwards
        /// only through setProperty.
        using factory_t = pipeline::Connectable* (*)();

        /// Registers the default factories (see the table in the .cpp file).
        FilterConfiguration();
        ~FilterConfiguration() override;

        FilterConfiguration(const FilterConfiguration&) = default;
        FilterConfiguration& operator=(const FilterConfiguration&) = default;

        /// A new stage made by the factory registered for name; the caller owns
        /// it. Null when name is absent or its factory is null: the caller
        /// leaves that stage out of its chain.
        pipeline::Connectable* create(const char* name) const;

        /// create, converted to the stage type S the caller's position needs.
        /// Null when create gives null. Throws Bug (and deletes the stage) when
        /// the factory made a stage of another type.
        template <class S>
        S* createAs(const char* name) const
        {
            pipeline::Connectable* stage = create(name);
            if (stage == nullptr) {
                return nullptr;
            }
            S* typed = dynamic_cast<S*>(stage);
            if (typed == nullptr) {
                delete stage;
                throw model::Bug(std::string("Filter ") + name + " has the wrong type");
            }
            return typed;
        }

        /// Inserts name or replaces its factory; factory may be null. A null
        /// name throws Bug (as in alias); the readers treat it as absent.
        void registerFactory(const char* name, factory_t factory);

        /// Gives name the factory that target has now; a later change of target
        /// does not change name. An absent name or target is first inserted with
        /// a null factory, so an alias of an unregistered target makes nothing.
        void alias(const char* name, const char* target);

        /// Erases name; create then gives null for it.
        void remove(const char* name);

        /// True when name is present (its factory may still be null).
        bool contains(const char* name) const;

        /// The factory registered for name; null when absent or null.
        factory_t getFactory(const char* name) const;

    private:
        std::map<std::string, factory_t> factories;
    };
}

#endif
