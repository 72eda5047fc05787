// PackedIndexLists: one list of Index values per item (the local-to-global lists of
// the objects), all lists side by side in one block. A list is read as a const
// ArrayIndex, checked as any ArrayIndex; it is a view into the block
// (ArrayIndexView), so that a model of many small items keeps neither a heap object
// nor a heap block per list. While every list is empty (a model without coordinates
// of that kind), no view is kept at all: every list reads as one empty list.
//
// The lists are built once per assembly (StartBuild, AppendList for every item in
// order, FinishBuild), which leaves the block at its exact size. Replace sets one
// list afterwards (a connector moved to other elements): a list of the same length
// is overwritten in place without any allocation; another length moves the lists
// behind it. The views stay where they are in both cases, so a reference to a list
// reads its new items.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"

#include <cstring>
#include <functional>
#include <memory>

//! a read-only ArrayIndex on items it does not own: it never grows, shrinks nor releases
//! them (only handed out as const ArrayIndex&)
class ArrayIndexView : public ArrayIndex
{
public:
    ArrayIndexView() = default;
    ArrayIndexView(const ArrayIndexView&) = delete;
    ArrayIndexView& operator=(const ArrayIndexView&) = delete;
    ~ArrayIndexView() override { Detach(); }

    //! views count items from items on
    void Reset(Index* items, Index count)
    {
        data = count > 0 ? items : nullptr;
        maxNumberOfItems = count;
        numberOfItems = count;
    }
    //! views nothing
    void Detach() { Reset(nullptr, 0); }
};

class PackedIndexLists
{
protected:
    ResizableArray<Index> items;                  //!< the items of all lists, list after list
    std::unique_ptr<ArrayIndexView[]> lists;      //!< per item its list; null while every list is empty
    Index numberOfLists = 0;                      //!< number of items whose lists are held
    ArrayIndexView emptyList;                     //!< what every list reads while lists is null
    ArrayIndex counts;                            //!< during a build: the lengths of the lists appended so far

    //! points the views along the lengths they have (counts: the lengths of a build instead)
    void PointViews(const Index* lengths)
    {
        Index start = 0;
        for (Index i = 0; i < numberOfLists; i++) {
            const Index n = lengths ? lengths[i] : lists[i].NumberOfItems();
            lists[i].Reset(items.GetDataPointer() + start, n);
            start += n;
        }
    }

public:
    PackedIndexLists() = default;
    PackedIndexLists(const PackedIndexLists&) = delete;
    PackedIndexLists& operator=(const PackedIndexLists&) = delete;

    //! number of items whose lists are held (0 until the first FinishBuild)
    Index NumberOfItems() const { return numberOfLists; }

    //! the list of item i (checked)
    const ArrayIndex& operator[](Index i) const
    {
        if (i < 0) { tobrel::ThrowRuntimeError("PackedIndexLists::operator[], i < 0"); }
        if (i >= numberOfLists) { tobrel::ThrowRuntimeError("PackedIndexLists::operator[], i >= numberOfItems"); }
        return lists ? lists[i] : emptyList;
    }

    //! total number of items in all lists
    Index NumberOfPackedItems() const { return items.NumberOfItems(); }
    //! true if each item has a view of its own (false: every list is empty and reads as one)
    bool HasViews() const { return lists != nullptr; }

    //! no lists, all storage released
    void Flush()
    {
        lists.reset();
        numberOfLists = 0;
        items.Flush();
        counts.Flush();
    }

    //! releases the lists held and starts a build of numberOfItems lists
    void StartBuild(Index numberOfItems)
    {
        Flush();
        counts.SetMaxNumberOfItems(numberOfItems);
    }
    //! appends the list of the next item of the build
    void AppendList(const ArrayIndex& list)
    {
        if (counts.NumberOfItems() >= counts.MaxNumberOfItems()) { tobrel::ThrowRuntimeError("PackedIndexLists::AppendList: more lists than announced"); }
        for (Index k : list) { items.Append(k); }
        counts.Append(list.NumberOfItems());
    }
    //! ends the build; the block is cut to its exact size. Views are kept if a list has an
    //! item or keepViews is true (lists that may get items later by Replace: a reference
    //! taken to one of them then sees them)
    void FinishBuild(bool keepViews)
    {
        if (counts.NumberOfItems() != counts.MaxNumberOfItems()) { tobrel::ThrowRuntimeError("PackedIndexLists::FinishBuild: fewer lists than announced"); }
        if (items.MaxNumberOfItems() != items.NumberOfItems()) { items.SetMaxNumberOfItems(items.NumberOfItems()); }
        const Index n = counts.NumberOfItems();
        numberOfLists = n;
        if (n != 0 && (items.NumberOfItems() != 0 || keepViews)) {
            lists.reset(new ArrayIndexView[n]);
            PointViews(counts.GetDataPointer());
        }
        counts.Flush();
    }

    //! sets the list of item i (checked) to list
    void Replace(Index i, const ArrayIndex& list)
    {
        (void)(*this)[i]; // the index check
        const Index newCount = list.NumberOfItems();
        if (!lists) {
            if (newCount == 0) { return; }
            lists.reset(new ArrayIndexView[numberOfLists]); // all empty: nothing to point yet
        }
        const Index* base = items.GetDataPointer();
        std::less<const Index*> less;
        if (newCount != 0 && base && !less(list.GetDataPointer(), base) && less(list.GetDataPointer(), base + items.MaxNumberOfItems())) {
            const ArrayIndex copy(list); // a list of this block: the moves below would change it
            Replace(i, copy);
            return;
        }
        ArrayIndexView& view = lists[i];
        const Index oldCount = view.NumberOfItems();
        if (newCount != oldCount) {
            Index start = 0;
            for (Index j = 0; j < i; j++) { start += lists[j].NumberOfItems(); }
            const Index total = items.NumberOfItems();
            const Index newTotal = total - oldCount + newCount;
            if (newTotal > items.MaxNumberOfItems()) { items.EnlargeMaxNumberOfItemsTo(newTotal); }
            Index* block = items.GetDataPointer();
            const Index tail = total - start - oldCount;
            if (tail > 0) { std::memmove(block + start + newCount, block + start + oldCount, sizeof(Index) * static_cast<size_t>(tail)); }
            items.SetNumberOfItems(newTotal);
            view.Reset(block + start, newCount);
            PointViews(nullptr);
        }
        Index* target = view.GetDataPointer();
        for (Index k = 0; k < newCount; k++) { target[k] = list[k]; }
    }
};
