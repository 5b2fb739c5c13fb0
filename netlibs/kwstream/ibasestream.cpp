/*
 * Keeps counted references in a singly linked list, releasing them after the lock is dropped so
 * that a release which re-enters the list cannot deadlock. Adding an object twice takes two
 * references, and one DelProperty gives back one of them.
 */
#include "netlibs/kwstream/ibasestream.h"

bool IPropertyList_Impl::AddProperty(IReference* p)
{
    if (!p) return false;
    Node* n = new (std::nothrow) Node{p, nullptr};
    if (!n) return false;
    p->AddRef();
    std::lock_guard<std::mutex> lock(lock_);
    tail_->next = n;
    tail_ = n;
    return true;
}

bool IPropertyList_Impl::DelProperty(IReference* p)
{
    if (!p) return false;
    IReference* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (Node* n = head_.next; n; n = n->next) {
            if (n->ref == p) {
                found = n->ref;
                // The node stays linked because tail_ may point at it; DeleteAll frees it later.
                n->ref = nullptr;
                break;
            }
        }
    }
    if (!found) return false;
    found->Release();
    return true;
}

void IPropertyList_Impl::DeleteAll()
{
    Node* list;
    {
        std::lock_guard<std::mutex> lock(lock_);
        list = head_.next;
        head_.next = nullptr;
        tail_ = &head_;
    }
    // The chain is detached by now, so a property added during these releases joins the new list
    // and outlives this call.
    while (list) {
        Node* next = list->next;
        if (list->ref) list->ref->Release();
        delete list;
        list = next;
    }
}
