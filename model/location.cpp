/*
 * Implements a location's channel bit sets, its construction and invariant, and the fixed-capacity
 * table that hands out locations. sharesChannel pairs one set's receive words with another's send
 * words to tell whether two locations' edges could synchronise. The table numbers each location by
 * its position.
 */
#include "model/location.h"

#include <algorithm>

#include "model/edge.h"
#include "model/exceptions.h"

namespace model
{
    void ChannelSet::resize(uint32_t channels)
    {
        // Rounds up: 33 channels need (33 + 31) / 32 = 2 words, 32 channels need 1, and 0 channels
        // give no words at all.
        uint32_t words = (channels + 31) / 32;
        receive.assign(words, 0);
        send.assign(words, 0);
    }

    bool ChannelSet::any() const
    {
        // Only send's length is walked; resize gives both vectors the same length, so receive[w]
        // stays in range.
        for (size_t w = 0; w < send.size(); ++w) {
            if ((send[w] | receive[w]) != 0) {
                return true;
            }
        }
        return false;
    }

    Location::Location(int32_t id, int32_t processIndex, int32_t localIndex, const std::string& name,
                       bool committed, bool urgent)
        : id(id), localIndex(localIndex), committed(committed), urgent(urgent), name(name),
          processIndex(processIndex)
    {
    }

    Location::Location(const Location&) = default;
    Location& Location::operator=(const Location&) = default;
    Location::~Location() = default;

    void Location::accept(ModelVisitor& visitor)
    {
        visitor.visitLocation(*this);
    }

    void Location::setInvariant(const ExpressionHandle& expression, const std::string& text)
    {
        invariant = expression;
        invariantText = text;
    }

    bool Location::sharesChannel(const ChannelSet& a, const ChannelSet& b)
    {
        // Sets sized for different channel counts are compared over the shorter word count; extra
        // words are ignored.
        size_t words = std::min(a.send.size(), b.send.size());
        for (size_t w = 0; w < words; ++w) {
            if (((a.receive[w] & b.send[w]) | (a.send[w] & b.receive[w])) != 0) {
                return true;
            }
        }
        return false;
    }

    LocationTable::LocationTable(uint32_t capacity) : capacity(capacity)
    {
        if (capacity > MAX_LOCATIONS) {
            throw RuntimeError("Cannot handle systems with more than 16777216 locations");
        }
    }

    Location* LocationTable::add(int32_t processIndex, int32_t localIndex, const std::string& name,
                                 bool committed, bool urgent)
    {
        // A full table answers null instead of growing past the capacity.
        if (locations.size() >= capacity) {
            return nullptr;
        }
        // The id is the size before appending, so the first location gets 0 and at(id) finds each
        // one.
        locations.emplace_back(static_cast<int32_t>(locations.size()), processIndex, localIndex, name,
                               committed, urgent);
        return &locations.back();
    }
}
