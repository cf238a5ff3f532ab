#ifndef ZALMIR_VERIFIER_PIPELINE_H
#define ZALMIR_VERIFIER_PIPELINE_H

// The push-style stage framework of the verification engine. A search is a
// chain of stages: a stage receives an item by pointer, does its work and
// pushes zero or more items to the stage behind it. Every put is synchronous:
// it returns only after everything the item caused downstream is done, and an
// exception thrown anywhere travels back through every put unchanged.
//
// Calling order every stage expects:
//   construction; setProperty (any number, any order); connect; prepare;
//   put (any number); finish.
// A compound may be prepared and run again; it re-wires in prepare.
// setProperty may also arrive while a put is running (a stop request sent
// from the end of a chain back to its compound).
//
// Ownership: a compound owns the members of its collection; `next` pointers
// and the sinks of a While are never owned; a generator owns only what sits
// in its owned-sink slot.

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/object.h"

namespace pipeline
{
    /// Root of every stage: configuration and lifecycle, all doing nothing
    /// by default. Stages are never copied.
    class Connectable
    {
    public:
        Connectable() = default;
        Connectable(const Connectable&) = delete;
        Connectable& operator=(const Connectable&) = delete;
        virtual ~Connectable() = default;

        /// Once after wiring and configuration, before the first put.
        virtual void prepare() {}
        /// Once after the last put.
        virtual void finish() {}
        /// Keys are compared by address (verifier/search_properties.h); a stage
        /// reacts to the keys it knows and ignores all others. A value that
        /// points to a number or flag may be a temporary of the caller: copy
        /// it during the call, never keep the pointer.
        virtual void setProperty(const char* key, void* value)
        {
            (void)key;
            (void)value;
        }
    };

    /// Receives items.
    template <class T>
    class Sink : public virtual Connectable
    {
    public:
        /// Pushes one item; returns after all its consequences downstream are
        /// done. true: accepted; false: refused (the caller decides what that means).
        virtual bool put(T* item) = 0;
    };

    /// Hands items out on request.
    template <class T>
    class Source : public virtual Connectable
    {
    public:
        /// Writes the next item to *out and returns true; false when nothing is left.
        virtual bool get(T* out) = 0;
    };

    /// The output side of a stage: anything that can be connected to a sink
    /// of T without knowing its own input type.
    template <class T>
    class Generator
    {
    public:
        Generator() = default;
        Generator(const Generator&) = delete;
        Generator& operator=(const Generator&) = delete;
        /// Deletes the sink in the owned-sink slot.
        virtual ~Generator() { delete ownedSink; }

        /// Sets the stage that receives this stage's output. Does not touch
        /// the owned-sink slot.
        virtual void connect(Sink<T>* next) = 0;

    protected:
        /// Puts sink into the owned-sink slot, deleting the one already there.
        void setOwnedSink(Sink<T>* sink)
        {
            if (sink != ownedSink) {
                delete ownedSink;
                ownedSink = sink;
            }
        }
        Sink<T>* getOwnedSink() const { return ownedSink; }

    private:
        Sink<T>* ownedSink = nullptr;
    };

    /// One input type, one output type.
    template <class In, class Out>
    class Filter : public Sink<In>, public Generator<Out>
    {
    };

    /// The usual base of filters: keeps the connected sink.
    template <class In, class Out>
    class AbstractFilter : public Filter<In, Out>
    {
    public:
        /// Stores next (not owned); replaces the previous one.
        void connect(Sink<Out>* sink) override { next = sink; }
        Sink<Out>* getNext() const { return next; }

    protected:
        Sink<Out>* next = nullptr;
    };

    /// The members a compound owns. Broadcasts reach the member added last
    /// first. Adding during a broadcast is allowed: the new member sits in
    /// front of the one being called and is not reached by that broadcast.
    class ConnectableCollection
    {
    public:
        ConnectableCollection() = default;
        ConnectableCollection(const ConnectableCollection&) = delete;
        ConnectableCollection& operator=(const ConnectableCollection&) = delete;
        /// Deletes every member.
        virtual ~ConnectableCollection();

        /// Takes ownership of member and puts it at the front. A null member
        /// (a stage the registry could not make) is left out.
        void add(Connectable* member);
        void prepare();
        void finish();
        void setProperty(const char* key, void* value);
        /// Deletes every member through its virtual destructor.
        void clear();
        bool empty() const { return head == nullptr; }
        /// The number of members.
        uint32_t size() const;

    private:
        struct Node
        {
            Node* next;
            Connectable* member;
        };
        Node* head = nullptr;
    };

    /// A filter made of owned members. prepare, finish and setProperty go to
    /// every member (newest first), not to next. Members are deleted before
    /// whatever sits in the owned-sink slot.
    template <class In, class Out>
    class CompoundFilter : public AbstractFilter<In, Out>
    {
    public:
        void prepare() override { collection.prepare(); }
        void finish() override { collection.finish(); }
        void setProperty(const char* key, void* value) override { collection.setProperty(key, value); }

    protected:
        ConnectableCollection collection;
    };

    /// Passes items through to next, bracketed by an observer that may
    /// refuse an item before it is passed on and may change the answer after.
    template <class T>
    class ObservableFilter : public AbstractFilter<T, T>
    {
    public:
        class Observer
        {
        public:
            virtual ~Observer() = default;
            /// Before item goes on; false refuses it (put answers false,
            /// next sees nothing, flush is not called).
            virtual bool start(T* item)
            {
                (void)item;
                return true;
            }
            /// After next answered result; returns the answer of put.
            virtual bool flush(bool result) { return result; }
        };

        /// observer is not owned; it may be null only if put is never called.
        explicit ObservableFilter(Observer* observer) : observer(observer) {}

        bool put(T* item) override
        {
            if (!observer->start(item)) {
                return false;
            }
            return observer->flush(this->next->put(item));
        }

    private:
        Observer* observer;
    };

    /// A sink that calls a function object: put(item) returns function(item).
    template <class F, class T>
    class FunctionToSinkAdapter : public Sink<T>
    {
    public:
        explicit FunctionToSinkAdapter(F function) : function(std::move(function)) {}
        bool put(T* item) override { return function(item); }

    private:
        F function;
    };

    /// A new FunctionToSinkAdapter over function, for items of type T.
    template <class T, class F>
    FunctionToSinkAdapter<F, T>* makeSinkAdapter(F function)
    {
        return new FunctionToSinkAdapter<F, T>(std::move(function));
    }

    /// Fan-out: each item goes to every connected sink in connection order
    /// until one refuses it.
    template <class T>
    class While : public Filter<T, T>
    {
    public:
        /// false at the first sink that refuses (later sinks do not see the
        /// item); true when all accept, and when no sink is connected.
        bool put(T* item) override
        {
            for (Sink<T>* sink : sinks) {
                if (!sink->put(item)) {
                    return false;
                }
            }
            return true;
        }
        /// Appends sink (not owned); connecting one sink twice delivers twice.
        void connect(Sink<T>* sink) override { sinks.push_back(sink); }

    private:
        std::vector<Sink<T>*> sinks;
    };

    /// A store that is filled as a sink and emptied as a source; it has one
    /// Connectable, shared by both sides.
    template <class In, class Out>
    class Buffer : public Sink<In>, public Source<Out>
    {
    public:
        /// The number of items held.
        virtual int size() = 0;
    };

    /// Wires a chain front to back, closing it over stages that are absent.
    /// A null stage whose input and output types agree is skipped; a null
    /// stage that changes the item type cannot be closed over and breaks the
    /// chain, which then has no head. Example:
    ///
    ///   Sink<SymbolicState>* head = Chain<SymbolicState>()
    ///       .then(observable).then(silent ? nullptr : progress)
    ///       .then(transition).then(copy).end(list);
    template <class In, class Current = In>
    class Chain
    {
    public:
        Chain() = default;

        /// Appends stage (skipped when null, see above).
        template <class Next>
        Chain<In, Next> then(Filter<Current, Next>* stage) const
        {
            Chain<In, Next> result;
            result.broken = broken;
            result.head = head;
            if (stage == nullptr) {
                if constexpr (std::is_same<Current, Next>::value) {
                    result.tail = tail;
                } else {
                    result.broken = true;
                }
                return result;
            }
            attach(stage);
            result.tail = stage;
            if constexpr (std::is_same<Current, In>::value) {
                if (result.head == nullptr) {
                    result.head = stage;
                }
            }
            return result;
        }

        /// Connects the last stage to sink and returns the first stage of
        /// the chain (sink itself when every stage was absent); null when
        /// the chain is broken or sink is null.
        Sink<In>* end(Sink<Current>* sink) const
        {
            if (broken || sink == nullptr) {
                return nullptr;
            }
            attach(sink);
            if constexpr (std::is_same<Current, In>::value) {
                return head != nullptr ? head : sink;
            } else {
                return head;
            }
        }

    private:
        template <class, class>
        friend class Chain;

        void attach(Sink<Current>* sink) const
        {
            if (tail != nullptr) {
                tail->connect(sink);
            }
        }

        Sink<In>* head = nullptr;
        Generator<Current>* tail = nullptr;
        bool broken = false;
    };

    /// Property intake: a value travels untyped through setProperty, and its
    /// key fixes what it is (verifier/search_properties.h). When key is
    /// wanted, takeProperty turns value back into the type of field:
    ///
    ///   field                      receives                   from a null value
    ///   object pointer             the pointer                null
    ///   function pointer           the function               null
    ///   counted handle (base::Ref) a handle to the object     an empty handle
    ///   anything else (a flag, a   a copy of what value       nothing: field stays,
    ///   number, a record)          points to                  false is returned
    ///
    /// Returns true when field was set; any other key leaves field alone and
    /// returns false. Compares the key by address, as every stage does.
    template <class T>
    bool takeProperty(const char* key, void* value, const char* wanted, T& field)
    {
        if (key != wanted) {
            return false;
        }
        if constexpr (std::is_pointer<T>::value && std::is_function<std::remove_pointer_t<T>>::value) {
            // A function travels as its address converted to void*.
            field = reinterpret_cast<T>(value);
        } else if constexpr (std::is_pointer<T>::value) {
            field = static_cast<T>(value);
        } else {
            if (value == nullptr) {
                return false;
            }
            field = *static_cast<const T*>(value);
        }
        return true;
    }

    template <class T>
    bool takeProperty(const char* key, void* value, const char* wanted, base::Ref<T>& field)
    {
        if (key != wanted) {
            return false;
        }
        field = base::Ref<T>(static_cast<T*>(value));
        return true;
    }
}

#endif
