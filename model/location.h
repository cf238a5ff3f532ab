#ifndef ZALMIR_MODEL_LOCATION_H
#define ZALMIR_MODEL_LOCATION_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/object.h"
#include "model/expression.h"
#include "model/model_visitor.h"

namespace model
{
    class Edge;

    /// The channels on which a location's outgoing edges synchronise: receive
    /// bits and send bits, ceil(C / 32) words each for the C channels of the
    /// channel table; bit k - 1 stands for the channel with id k. Empty (no
    /// words) until Process::finalise sizes it.
    class ChannelSet
    {
    public:
        /// Room for channels bits in each vector, all clear.
        void resize(uint32_t channels);
        /// Sets bit i (channel id i + 1) of the send vector. Requires: i below
        /// the size (of every operation on bit i; checked to the word).
        void addSend(uint32_t i)
        {
            ZALMIR_CHECK((i >> 5) < send.size());
            send[i >> 5] |= 1u << (i & 31);
        }
        void addReceive(uint32_t i)
        {
            ZALMIR_CHECK((i >> 5) < receive.size());
            receive[i >> 5] |= 1u << (i & 31);
        }
        bool hasSend(uint32_t i) const
        {
            ZALMIR_CHECK((i >> 5) < send.size());
            return (send[i >> 5] >> (i & 31)) & 1;
        }
        bool hasReceive(uint32_t i) const
        {
            ZALMIR_CHECK((i >> 5) < receive.size());
            return (receive[i >> 5] >> (i & 31)) & 1;
        }
        /// Some bit of either vector is set.
        bool any() const;
        uint32_t getWordCount() const { return static_cast<uint32_t>(send.size()); }

    private:
        friend class Location;
        std::vector<uint32_t> receive;
        std::vector<uint32_t> send;
    };

    /// One control location of the compiled network. Locations live by value in
    /// the system's LocationTable, never move, and are compared by address.
    /// The compiler fills the fields; Process::finalise derives the channel
    /// sets, urgent lists and the loop-entry flag; afterwards they are read-only.
    class Location : public ModelElement
    {
    public:
        Location(int32_t id, int32_t processIndex, int32_t localIndex, const std::string& name,
                 bool committed, bool urgent);
        /// Copies share the edge lists and the invariant (one more reference each).
        Location(const Location& other);
        Location& operator=(const Location& other);
        ~Location() override;

        /// Calls visitLocation.
        void accept(ModelVisitor& visitor) override;
        /// Replaces the invariant (the new one is taken before the old is dropped) and its text.
        void setInvariant(const ExpressionHandle& expression, const std::string& text);

        /// a receives where b sends, or a sends where b receives, on some channel.
        static bool sharesChannel(const ChannelSet& a, const ChannelSet& b);

        int32_t id;          ///< position in the LocationTable
        int32_t localIndex;  ///< number within its process: the state text carries it
        bool committed;
        bool urgent;
        bool loopEntry = false;  ///< set by Process::finalise
        std::string name;
        ChannelSet channels;        ///< non-broadcast channels of the outgoing edges
        ChannelSet urgentChannels;  ///< those of them that are urgent
        std::vector<base::Ref<Edge>>
            urgentChannelEdges;  ///< synchronising on an urgent non-broadcast channel
        std::vector<base::Ref<Edge>> urgentBroadcastSends;  ///< sending on an urgent broadcast channel
        ExpressionHandle invariant;                         ///< null when none
        std::string invariantText;
        int32_t processIndex;
    };

    /// The system's locations. Its capacity is fixed when it is made, and
    /// locations are never moved, so Location pointers stay valid for the life
    /// of the table.
    class LocationTable
    {
    public:
        static constexpr uint32_t MAX_LOCATIONS = 16777216;

        /// Throws RuntimeError "Cannot handle systems with more than 16777216
        /// locations" when capacity exceeds MAX_LOCATIONS.
        explicit LocationTable(uint32_t capacity);
        LocationTable(const LocationTable&) = delete;
        LocationTable& operator=(const LocationTable&) = delete;

        /// Appends a location whose id is the current size; null when the table is full.
        Location* add(int32_t processIndex, int32_t localIndex, const std::string& name, bool committed,
                      bool urgent);
        /// The location of id i. Requires: i < size().
        Location* at(uint32_t i)
        {
            ZALMIR_CHECK(i < locations.size());
            return &locations[i];
        }
        const Location* at(uint32_t i) const
        {
            ZALMIR_CHECK(i < locations.size());
            return &locations[i];
        }
        uint32_t size() const { return static_cast<uint32_t>(locations.size()); }
        uint32_t getCapacity() const { return capacity; }

    private:
        uint32_t capacity;
        // A deque never moves its elements when it grows at the end, so the
        // addresses are stable without reserving the whole capacity up front.
        std::deque<Location> locations;
    };
}

#endif
