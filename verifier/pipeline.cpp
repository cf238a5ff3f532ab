/*
 * Keeps the stages a compound owns in a singly linked list, each new member pushed at the head, so
 * every broadcast walks from the newest member to the oldest. Members are deleted by clear, which
 * the destructor calls.
 */
#include "verifier/pipeline.h"

namespace pipeline
{
    ConnectableCollection::~ConnectableCollection()
    {
        clear();
    }

    void ConnectableCollection::add(Connectable* member)
    {
        if (member != nullptr) {
            head = new Node{head, member};
        }
    }

    void ConnectableCollection::prepare()
    {
        // next is read only after the member's call returns, so a member added during that call
        // sits in front of this node and is not reached.
        for (Node* node = head; node != nullptr; node = node->next) {
            node->member->prepare();
        }
    }

    void ConnectableCollection::finish()
    {
        for (Node* node = head; node != nullptr; node = node->next) {
            node->member->finish();
        }
    }

    void ConnectableCollection::setProperty(const char* key, void* value)
    {
        for (Node* node = head; node != nullptr; node = node->next) {
            node->member->setProperty(key, value);
        }
    }

    void ConnectableCollection::clear()
    {
        // Unlink before deleting, so a member whose destructor looks at the
        // collection never finds itself or a freed node in it.
        while (head != nullptr) {
            Node* node = head;
            head = node->next;
            Connectable* member = node->member;
            delete node;
            delete member;
        }
    }

    uint32_t ConnectableCollection::size() const
    {
        // The count comes from walking the whole list, since no count is stored.
        uint32_t count = 0;
        for (Node* node = head; node != nullptr; node = node->next) {
            ++count;
        }
        return count;
    }
}
