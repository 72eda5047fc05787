// Containers, vectors, slim vectors and automatic differentiation numbers:
// refusal texts (both bounds), growth and capacity rules, allocation counters,
// print formats and derivatives against closed forms. Range guards of vectors,
// arrays and matrices with starts, offsets and counts near the largest Index: a
// start + count beyond the range of Index is refused like any range past the end
// (the sum must not wrap into an accepted value), and nothing is read or written.
#include <gtest/gtest.h>

#include "foundation/AutoDiff.h"
#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "foundation/Matrix.h"
#include "foundation/ItemStorage.h"
#include "foundation/ObjectContainer.h"
#include "foundation/PackedIndexLists.h"
#include "foundation/ResizableArray.h"
#include "foundation/SlimArray.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

//! message of the std::runtime_error thrown by f, or "<no exception>"
std::string ThrownMessage(const std::function<void()>& f)
{
    // Just std::runtime_error and classes derived from it are turned into a text. An exception of
    // another type passes through and fails the running test.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

//! sets the print format for one test and restores the Python format afterwards
struct PrintFormat {
    // The format flag is global, so a changed value would reach the tests that run later. The
    // destructor writes true and not the value it found, so an inner guard would end the format of
    // an outer one.
    explicit PrintFormat(bool python) { linalgPrintUsePythonFormat = python; }
    ~PrintFormat() { linalgPrintUsePythonFormat = true; }
};

//! counter values, to measure the increments of one operation
struct Counters {
    // The counters are global and keep rising over the whole program, so absolute values mean
    // nothing to a test. The snapshot is taken when the object is constructed, which is why it is
    // declared directly before the operation to be measured.
    Index arrayNew = array_new_counts.load(), arrayDelete = array_delete_counts.load();
    Index vectorNew = vector_new_counts.load(), vectorDelete = vector_delete_counts.load();
    Index linked = linkedDataVec_counts.load();
    // The difference is formed anew at each call and the snapshot stays, so repeated checks on one
    // object give running totals and not the increment since the last check.
    Index ArrayNew() const { return array_new_counts.load() - arrayNew; }
    Index ArrayDelete() const { return array_delete_counts.load() - arrayDelete; }
    Index VectorNew() const { return vector_new_counts.load() - vectorNew; }
    Index VectorDelete() const { return vector_delete_counts.load() - vectorDelete; }
    Index Linked() const { return linkedDataVec_counts.load() - linked; }
};

// Sixteen derivative slots, numbered 0 to 15; the tests below seed a slot to mark which variable a
// number depends on.
typedef ngstd::AutoDiff<16, double> ADNumber;

} // namespace

// ---------------------------------------------------------------- ResizableArray

TEST(ResizableArray, GrowingAccessAndDoubling)
{
    // Writing to index 5 of an empty array grows it to 6 items, and since twice the old capacity
    // is 0, the capacity becomes exactly 6. The next Append finds the block full and doubles it to
    // 12.
    ArrayIndex a;
    a[5] = 7;
    EXPECT_EQ(a.NumberOfItems(), 6);
    EXPECT_EQ(a.MaxNumberOfItems(), 6);
    a.Append(8);
    EXPECT_EQ(a.MaxNumberOfItems(), 12);
    EXPECT_EQ(a[6], 8);

    // Appending returns the index of the new item. The capacity doubles just when the block is
    // full: at the first, second, third, fifth and ninth item, which gives 1, 2, 4, 8 and 16.
    ArrayIndex b;
    std::vector<Index> capacities;
    for (Index i = 0; i < 9; i++) {
        EXPECT_EQ(b.Append(i), i);
        capacities.push_back(b.MaxNumberOfItems());
    }
    EXPECT_EQ(capacities, (std::vector<Index>{1, 2, 4, 4, 8, 8, 8, 8, 16}));

    // asking for more than double the capacity allocates exactly what is asked
    ArrayIndex c{1, 2};
    // The capacity is 2, so doubling would give 4; the request for 10 exceeds that and is met
    // exactly.
    c.EnlargeMaxNumberOfItemsTo(10);
    EXPECT_EQ(c.MaxNumberOfItems(), 10);
    c.EnlargeMaxNumberOfItemsTo(3); // never shrinks
    EXPECT_EQ(c.MaxNumberOfItems(), 10);
    EXPECT_EQ(c.NumberOfItems(), 2);
}

TEST(ResizableArray, RefusalTexts)
{
    ArrayIndex a{1, 2, 3};
    // The const reference selects the const overloads. They refuse the index equal to the count,
    // where the non-const operator[] would append an item.
    const ArrayIndex& ca = a;
    a.SetMaxNumberOfItems(8); // capacity larger than the count must not matter
    struct Case { const char* what; std::function<void()> f; const char* message; };
    std::vector<Case> cases = {
        {"[] -1", [&] { a[-1] = 0; }, "ResizableArray<T>::operator[], i < 0"},
        {"const [] -1", [&] { (void)ca[-1]; }, "ResizableArray<T>::const operator[], i < 0"},
        {"const [] count", [&] { (void)ca[3]; }, "ResizableArray<T>::const operator[], i >= numberOfItems"},
        {"GetItem -1", [&] { a.GetItem(-1) = 0; }, "ERROR: ResizableArray T& GetItem: index < 0"},
        {"GetItem count", [&] { a.GetItem(3) = 0; }, "ERROR: ResizableArray T& GetItem: index >= dataSize"},
        {"const GetItem -1", [&] { (void)ca.GetItem(-1); }, "ERROR: ResizableArray const T& GetItem: index < 0"},
        {"const GetItem count", [&] { (void)ca.GetItem(3); }, "ERROR: ResizableArray const T& GetItem: index >= dataSize"},
        {"Last empty", [&] { (void)ArrayIndex().Last(); }, "ERROR: ResizableArray<T>::Last const, numberOfItems == 0"},
        {"SetNumberOfItems -1", [&] { a.SetNumberOfItems(-1); }, "ResizableArray<T>::SetNumberOfItems, numberOfItems < 0"},
    };
    // The whole text is compared, so rewording a message in the container breaks this test. The
    // label what tells which case failed.
    for (const Case& c : cases) { EXPECT_EQ(ThrownMessage(c.f), c.message) << c.what; }
    // nothing changed by the refused accesses
    EXPECT_EQ(ToString(a), "[1,2,3]");
    EXPECT_EQ(a.MaxNumberOfItems(), 8);
    // the non-const access at the count appends
    a[3] = 4;
    EXPECT_EQ(a.NumberOfItems(), 4);
    EXPECT_EQ(ArrayIndex{9}.Last(), 9);
}

TEST(ResizableArray, CountsCapacityAndCounters)
{
    Counters before;
    ArrayIndex a{1, 2, 3, 4, 5};
    EXPECT_EQ(before.ArrayNew(), 1);
    a.SetNumberOfItems(0);
    EXPECT_EQ(a.MaxNumberOfItems(), 5);
    a.SetNumberOfItems(5); // storage and items remain
    EXPECT_EQ(ToString(a), "[1,2,3,4,5]");

    // All later checks on beforeShrink are running totals. Shrinking from 5 to 2 moves the items
    // into a new block and releases the old one, which counts one allocation and one release.
    Counters beforeShrink;
    a.SetMaxNumberOfItems(2);
    EXPECT_EQ(ToString(a), "[1,2]");
    EXPECT_EQ(a.MaxNumberOfItems(), 2);
    EXPECT_EQ(beforeShrink.ArrayNew(), 1);
    EXPECT_EQ(beforeShrink.ArrayDelete(), 1);

    // Constructing this array brings the allocations to 2. Setting its capacity to 0 releases the
    // block without taking a new one, so the releases also reach 2.
    ArrayIndex released{1};
    released.SetMaxNumberOfItems(0);
    EXPECT_EQ(released.GetDataPointer(), nullptr);
    EXPECT_EQ(released.NumberOfItems(), 0);
    EXPECT_EQ(beforeShrink.ArrayNew(), 2);
    EXPECT_EQ(beforeShrink.ArrayDelete(), 2);

    a.Append(3);
    a.Append(4); // capacity 2 -> 4 -> (4 suffices)
    EXPECT_EQ(a.MaxNumberOfItems(), 4);
    EXPECT_EQ(beforeShrink.ArrayNew(), 3);
    EXPECT_EQ(beforeShrink.ArrayDelete(), 3);

    // copy and clone take the source's count as capacity
    ArrayIndex copy(a);
    std::unique_ptr<ArrayIndex> clone(a.GetClone());
    // The fifth item doubles the capacity of a from 4 to 8. With count and capacity now different,
    // copy2 shows that a copy takes the count 5, while the earlier copies keep their 4 items and
    // their own storage.
    a.Append(5);
    EXPECT_EQ(a.MaxNumberOfItems(), 8);
    ArrayIndex copy2(a);
    EXPECT_EQ(copy.MaxNumberOfItems(), 4);
    EXPECT_EQ(clone->MaxNumberOfItems(), 4);
    EXPECT_EQ(copy2.MaxNumberOfItems(), 5);
    EXPECT_EQ(ToString(*clone), "[1,2,3,4]");

    // releasing in Flush, the destructor and the move assignment is not counted
    Counters beforeRelease;
    {
        ArrayIndex temporary{7, 8};
        temporary.Flush();
        EXPECT_EQ(temporary.MaxNumberOfItems(), 0);
        EXPECT_EQ(temporary.GetDataPointer(), nullptr);
        ArrayIndex other{1};
    }
    ArrayIndex target{1, 2};
    target = std::move(copy2);
    EXPECT_EQ(beforeRelease.ArrayDelete(), 0);
    // The moved-from array must be left empty with a null pointer; if it kept the pointer, two
    // arrays would release the same block.
    EXPECT_EQ(copy2.NumberOfItems(), 0);
    EXPECT_EQ(copy2.MaxNumberOfItems(), 0);
    EXPECT_EQ(copy2.GetDataPointer(), nullptr);
    EXPECT_EQ(ToString(target), "[1,2,3,4,5]");
    // Moving an array onto itself must keep the items. An assignment that released its own block
    // before taking over the source would lose them.
    target = std::move(target);
    EXPECT_EQ(target.NumberOfItems(), 5);
}

TEST(ResizableArray, CopyFromAndAssignment)
{
    ArrayIndex source{1, 2, 3, 4, 5};
    ArrayIndex target{9, 9, 9};
    target.CopyFrom(source);
    EXPECT_EQ(target.MaxNumberOfItems(), 6); // max(2 * 3, 5)
    EXPECT_EQ(ToString(target), "[1,2,3,4,5]");
    // An empty source sets the count to 0 but leaves the capacity at 6, so a later copy of up to 6
    // items needs no new block.
    target.CopyFrom(ArrayIndex());
    EXPECT_EQ(target.NumberOfItems(), 0);
    EXPECT_EQ(target.MaxNumberOfItems(), 6);

    ArrayIndex assigned;
    assigned = source;
    source[0] = 100; // bitwise copy of the items, not shared storage
    EXPECT_EQ(ToString(assigned), "[1,2,3,4,5]");
    assigned = assigned;
    EXPECT_EQ(assigned.NumberOfItems(), 5);

    // pointer arrays copy the pointers, never the objects
    int x = 1;
    // One entry is null, so copying the array must not dereference its entries.
    ResizableArray<int*> pointers{&x, nullptr};
    ResizableArray<int*> pointersCopy(pointers);
    EXPECT_EQ(pointersCopy[0], &x);
}

TEST(ResizableArray, AppendOwnItemWhileGrowing)
{
    // the item passed by reference lies in the block that the growth replaces
    ResizableArray<Vector3D> a;
    a.Append(Vector3D({1., 2., 3.}));
    // The block is full at 1, 2 and 4 items, so three of these six appends reallocate while their
    // argument still refers to the first item of the old block.
    for (Index i = 0; i < 6; i++) { a.Append(a[0]); }
    EXPECT_EQ(a.NumberOfItems(), 7);
    for (const Vector3D& v : a) { EXPECT_EQ(v, Vector3D({1., 2., 3.})); }

    ArrayIndex b{42};
    b.Append(b[0]); // capacity 1 -> 2: reallocation while reading b[0]
    EXPECT_EQ(ToString(b), "[42,42]");
}

namespace {
//! item with a live count, to observe construction and destruction in the storage blocks
struct Counted {
    // Counts constructions minus destructions. The storage holds constructed items in unused slots
    // as well, so the count follows the capacity of the arrays and not their number of items.
    static int alive;
    std::string text = "item";
    Index value = 0;
    Counted() { alive++; }
    Counted(const Counted& other) : text(other.text), value(other.value) { alive++; }
    // Assignment overwrites an object that already lives, so it leaves the count alone; the two
    // constructors raise it and the destructor lowers it.
    Counted& operator=(const Counted&) = default;
    ~Counted() { alive--; }
};
int Counted::alive = 0;
} // namespace

TEST(ResizableArray, LargeBlocksKeepItemsAndLifetimes)
{
    // blocks from a few MB on come from another allocation (huge pages): items, growth,
    // counters and lifetimes must not notice
    {
        ResizableArray<Counted> a;
        for (Index i = 0; i < 300000; i++) { a[i].value = i; } // 1 -> 2 -> 4 ... -> 524288 items
        // The bound is 8388608 bytes. With 524288 slots it is reached from 16 bytes per item on,
        // which makes sure that the growth really got to the large blocks this test is about.
        EXPECT_GE(a.MaxNumberOfItems() * (Index)sizeof(Counted), 8 << 20);
        // Compared with the capacity and not with the 300000 used items, because the slots behind
        // the last item are constructed too.
        EXPECT_EQ(Counted::alive, a.MaxNumberOfItems());
        // The comparisons are gathered in one flag, so a damaged block gives one failure instead
        // of up to 300000.
        bool kept = true;
        for (Index i = 0; i < a.NumberOfItems(); i++) { kept = kept && a[i].value == i && a[i].text == "item"; }
        EXPECT_TRUE(kept);
        ResizableArray<Counted> b(a); // copy into a large block
        EXPECT_EQ(b[299999].value, 299999);
        a.SetMaxNumberOfItems(10); // large to small keeps the first items
        EXPECT_EQ(a[9].value, 9);
        // After shrinking, a holds 10 constructed items and b still has its whole block. A higher
        // count would mean that items of the old large block were not destroyed.
        EXPECT_EQ(Counted::alive, 10 + b.MaxNumberOfItems());
    }
    EXPECT_EQ(Counted::alive, 0);

    ResizableArray<Index> indices;
    // The same growth with plain integers, which have no constructor to observe. The largest value
    // is 3 * 2999999 = 8999997, well within Index.
    for (Index i = 0; i < 3000000; i++) { indices.Append(3 * i); }
    bool kept = true;
    for (Index i = 0; i < indices.NumberOfItems(); i++) { kept = kept && indices[i] == 3 * i; }
    EXPECT_TRUE(kept);
    indices.Flush();
    EXPECT_EQ(indices.MaxNumberOfItems(), 0);
}

TEST(ItemStorage, PythonFacingItemsLieApartFromTheOthers)
{
    // the items of a system, made in turn with their Python-facing items, lie side by side (the size
    // class is a fresh one here: no test before this one takes item storage)
    const std::size_t bytes = 1024;
    // The requests alternate between the two arenas. In a shared arena the python blocks would
    // come to lie between the system blocks, and hardly any system block would start where the one
    // before it ends.
    std::vector<unsigned char*> system, python;
    for (int i = 0; i < 8; i++) {
        system.push_back(static_cast<unsigned char*>(tobrel::AllocateItemStorage(bytes)));
        python.push_back(static_cast<unsigned char*>(tobrel::AllocateItemStorage(bytes, tobrel::ItemArena::python)));
    }
    int adjacent = 0;
    for (int i = 1; i < 8; i++) { adjacent += system[i] == system[i - 1] + bytes ? 1 : 0; }
    EXPECT_GE(adjacent, 6); // one step may cross into a new chunk
    // Each block is released with the size and the arena it was requested with. The order matters
    // for the check below: python[7] is the last block its arena gets back.
    for (int i = 0; i < 8; i++) {
        tobrel::ReleaseItemStorage(system[i], bytes);
        tobrel::ReleaseItemStorage(python[i], bytes, tobrel::ItemArena::python);
    }
    // a released block goes back to its own arena
    void* reused = tobrel::AllocateItemStorage(bytes, tobrel::ItemArena::python);
    // The block released last is handed out first, so the next python request of this size must
    // return python[7]. Getting a system block here would mean that the arenas had been mixed up
    // on release.
    EXPECT_EQ(reused, static_cast<void*>(python[7]));
    tobrel::ReleaseItemStorage(reused, bytes, tobrel::ItemArena::python);
}

TEST(ItemStorage, BlocksAreDisjointAlignedAndReused)
{
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    for (std::size_t i = 0; i < 3000; i++) {
        // 37 and 1500 have no common factor, so the 3000 steps pass each size from 1 to 1500
        // exactly twice, in scattered order: 1, 38, 75 and so on.
        const std::size_t bytes = 1 + (i * 37) % 1500; // pooled sizes and larger ones
        auto* block = static_cast<unsigned char*>(tobrel::AllocateItemStorage(bytes));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
        // The fill value depends on the block number and differs between neighbours, so a block
        // that overlaps another one shows up as a wrong byte in the check below.
        std::memset(block, (int)(i % 251), bytes);
        blocks.emplace_back(block, bytes);
    }
    // The odd blocks go back and are then requested again with the same sizes, while the even
    // blocks stay in use. Storage still in use must not be handed out during this second round.
    for (std::size_t i = 1; i < blocks.size(); i += 2) { tobrel::ReleaseItemStorage(blocks[i].first, blocks[i].second); }
    for (std::size_t i = 1; i < blocks.size(); i += 2) { // again, filled with another pattern
        blocks[i].first = static_cast<unsigned char*>(tobrel::AllocateItemStorage(blocks[i].second));
        std::memset(blocks[i].first, 0xEE, blocks[i].second);
    }
    // The even blocks were written once, before the release round. Any byte that no longer matches
    // its block number was overwritten through another block.
    bool intact = true;
    for (std::size_t i = 0; i < blocks.size(); i += 2) {
        for (std::size_t k = 0; k < blocks[i].second; k++) { intact = intact && blocks[i].first[k] == (unsigned char)(i % 251); }
    }
    EXPECT_TRUE(intact) << "a block was handed out twice";
    // The size must be passed on release, as the storage is asked for it again; it was therefore
    // kept next to each pointer.
    for (auto& [block, bytes] : blocks) { tobrel::ReleaseItemStorage(block, bytes); }

    // an item deleted through its base returns its storage under its own size
    struct Base : tobrel::InItemStorage {
        // The virtual destructor makes delete through a Base pointer destroy the whole object and
        // release the storage under the size of the dynamic type. Without it, the deletes below
        // would be undefined.
        virtual ~Base() = default;
        Index a = 1;
    };
    struct Derived : Base {
        char payload[200] = {};
    };
    Base* item = new Derived;
    void* address = item;
    delete item;
    Derived* again = new Derived;
    // Getting the same address back shows that the storage was returned under the size of Derived.
    // Under the size of Base it would not be the next block for a request of this size.
    EXPECT_EQ(static_cast<void*>(again), address);
    delete again;
    // Needs 64-byte alignment, more than the 16 bytes checked for the plain blocks above, so the
    // item storage has to honour the alignment of the type as well.
    struct alignas(64) Wide : Base {
        double lanes[8] = {};
    };
    Base* wide = new Wide;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 64, 0u);
    delete wide;
}

TEST(ResizableArray, PrintFormats)
{
    ArrayIndex a{1, 2, 3};
    EXPECT_EQ(ToString(a), "[1,2,3]");
    EXPECT_EQ(ToString(ArrayIndex()), "[]");
    // Lives to the end of the test, so the checks below see the format with blanks as separators.
    // An empty array prints the same in both formats.
    PrintFormat matlab(false);
    EXPECT_EQ(ToString(a), "[1 2 3]");
    EXPECT_EQ(ToString(ArrayIndex()), "[]");
}

namespace {
//! object with a live count, to observe the ownership of ObjectContainer
struct Tracked {
    // Raised by both constructors and lowered by the destructor, so it shows a missing deletion as
    // a rest above 0 and a double deletion as a value below it.
    static int alive;
    int value;
    explicit Tracked(int v) : value(v) { alive++; }
    Tracked(const Tracked& other) : value(other.value) { alive++; }
    virtual ~Tracked() { alive--; }
    // Returns a new object owned by the caller; being virtual, it lets an object be copied through
    // a pointer to its base class.
    virtual Tracked* GetClone() const { return new Tracked(*this); }
};
int Tracked::alive = 0;
} // namespace

TEST(ObjectContainer, OwnershipAndRefusals)
{
    {
        ObjectContainer<Tracked> container;
        Tracked local(5);
        EXPECT_EQ(container.Append(local), 0);
        // The temporary dies at the end of this statement, so item 1 can be read later just
        // because the container holds a clone of it.
        EXPECT_EQ(container.Append(Tracked(6)), 1);
        EXPECT_EQ(Tracked::alive, 3); // local + two clones
        container[0].value = 50;
        EXPECT_EQ(local.value, 5); // the container holds its own clone
        EXPECT_EQ(container[1].value, 6);

        // Unlike ResizableArray, the container does not grow on access: the index equal to the
        // count is refused even through a non-const object.
        EXPECT_EQ(ThrownMessage([&] { container[2]; }), "ObjectContainer<T>::operator[], i >= numberOfItems");
        EXPECT_EQ(ThrownMessage([&] { container[-1]; }), "ObjectContainer<T>::operator[], i < 0");

        // Copying clones both items, which takes the count from 3 to 5. The assignment below
        // replaces the two clones by two new ones, so the count stays at 5.
        ObjectContainer<Tracked> copy(container); // deep copy: no double deletion
        EXPECT_EQ(Tracked::alive, 5);
        EXPECT_EQ(copy[0].value, 50);
        copy = container;
        EXPECT_EQ(Tracked::alive, 5);

        container.Flush();
        EXPECT_EQ(container.NumberOfItems(), 0);
        // Flush deletes the two items of container. What remains is local and the two clones owned
        // by copy, which do not depend on the flushed container.
        EXPECT_EQ(Tracked::alive, 3);
    }
    EXPECT_EQ(Tracked::alive, 0);

    // local-to-global index lists
    ObjectContainer<ArrayIndex> lists;
    lists.Append(ArrayIndex{0, 1, 2});
    // The access returns a reference to the stored list, so appending to it changes the list in
    // the container.
    lists[0].Append(3);
    EXPECT_EQ(ToString(lists[0]), "[0,1,2,3]");
}

//! the lists of a build of the given lists
void BuildLists(PackedIndexLists& lists, const std::vector<ArrayIndex>& items, bool keepViews = false)
{
    // The three steps belong together: the number of lists is announced first, exactly that many
    // lists follow, and the lists can be read after FinishBuild.
    lists.StartBuild(static_cast<Index>(items.size()));
    for (const ArrayIndex& list : items) { lists.AppendList(list); }
    lists.FinishBuild(keepViews);
}

// the packed lists of the objects: exact storage, one empty list for a kind without items,
// both bounds checked, and a list set again in place (same length: nothing allocated) or with
// another length (the lists behind it move), seen through references taken before
TEST(PackedIndexLists, BuildReadAndReplace)
{
    PackedIndexLists lists;
    EXPECT_EQ(lists.NumberOfItems(), 0);
    EXPECT_EQ(ThrownMessage([&] { lists[0]; }), "PackedIndexLists::operator[], i >= numberOfItems");

    // Four lists with 2, 0, 3 and 1 items, so 6 packed items. The empty list keeps its number
    // although it takes no room in the block.
    BuildLists(lists, {ArrayIndex{0, 1}, ArrayIndex(), ArrayIndex{2, 3, 4}, ArrayIndex{5}});
    ASSERT_EQ(lists.NumberOfItems(), 4);
    EXPECT_EQ(lists.NumberOfPackedItems(), 6);
    EXPECT_EQ(ToString(lists[0]), "[0,1]");
    EXPECT_EQ(ToString(lists[1]), "[]");
    EXPECT_EQ(ToString(lists[2]), "[2,3,4]");
    // A list is handed out as const, so index 3 of the list with 3 items is refused. A non-const
    // array would append there and write into the items of the next list.
    EXPECT_EQ(ThrownMessage([&] { lists[2][3]; }), "ResizableArray<T>::const operator[], i >= numberOfItems");
    EXPECT_EQ(ThrownMessage([&] { lists[-1]; }), "PackedIndexLists::operator[], i < 0");
    EXPECT_EQ(ThrownMessage([&] { lists[4]; }), "PackedIndexLists::operator[], i >= numberOfItems");
    // The last list starts behind 2 + 0 + 3 = 5 items.
    EXPECT_EQ(lists[3].GetDataPointer(), lists[0].GetDataPointer() + 5) << "side by side in one block";

    // a copy of a list owns its items
    ArrayIndex copy = lists[2];
    const ArrayIndex& second = lists[2];
    const ArrayIndex& last = lists[3];
    // Taken after the references, so it covers just the two replacements below. Both keep the
    // length of their list, 3 and 0, and the empty argument needs no block; the one allocation is
    // that of the argument with 7, 8 and 9.
    const Index arrays = array_new_counts.load();
    lists.Replace(2, ArrayIndex{7, 8, 9});
    lists.Replace(1, ArrayIndex());
    EXPECT_EQ(array_new_counts.load(), arrays + 1) << "only the argument allocated";
    EXPECT_EQ(ToString(second), "[7,8,9]");
    EXPECT_EQ(ToString(copy), "[2,3,4]");

    lists.Replace(0, ArrayIndex{10, 11, 12, 13, 14}); // longer: the block grows, the lists behind move
    EXPECT_EQ(ToString(lists[0]), "[10,11,12,13,14]");
    EXPECT_EQ(ToString(lists[1]), "[]");
    // The references second and last were taken before the block grew. They must show the items at
    // their new place, so growing may move the items but not the list objects that refer to them.
    EXPECT_EQ(ToString(second), "[7,8,9]");
    EXPECT_EQ(ToString(last), "[5]");
    lists.Replace(2, ArrayIndex{6});                  // shorter
    lists.Replace(1, ArrayIndex{20, 21});             // an empty list gets items
    EXPECT_EQ(ToString(lists[1]), "[20,21]");
    EXPECT_EQ(ToString(second), "[6]");
    EXPECT_EQ(ToString(last), "[5]");
    // The lengths are now 5, 2, 1 and 1.
    EXPECT_EQ(lists.NumberOfPackedItems(), 9);
    // The source is a list of the same block, and its 5 items are to replace a single one. The
    // items have to be read correctly although the block may be moved while the list is replaced.
    lists.Replace(3, lists[0]);                       // from a list of the block itself
    lists.Replace(0, lists[2]);
    EXPECT_EQ(ToString(lists[0]), "[6]");
    EXPECT_EQ(ToString(last), "[10,11,12,13,14]");
    EXPECT_EQ(ThrownMessage([&] { lists.Replace(4, ArrayIndex{1}); }), "PackedIndexLists::operator[], i >= numberOfItems");

    // a kind without items keeps no view per list; one that may get items later keeps them
    BuildLists(lists, {ArrayIndex(), ArrayIndex(), ArrayIndex()});
    EXPECT_EQ(lists.NumberOfItems(), 3);
    // With no items in any list, there is no list object per number and all numbers share one
    // empty list, hence the equal addresses below. The first Replace with items has to create the
    // separate lists.
    EXPECT_FALSE(lists.HasViews());
    EXPECT_EQ(&lists[0], &lists[2]);
    lists.Replace(1, ArrayIndex{4});
    EXPECT_TRUE(lists.HasViews());
    EXPECT_EQ(ToString(lists[0]) + ToString(lists[1]) + ToString(lists[2]), "[][4][]");
    BuildLists(lists, {ArrayIndex(), ArrayIndex()}, true);
    // Since the build kept the views, this reference belongs to list 1 alone and shows the items
    // set later. With the shared empty list it could not follow the replacement.
    const ArrayIndex& kept = lists[1];
    lists.Replace(1, ArrayIndex{3, 3});
    EXPECT_EQ(ToString(kept), "[3,3]");

    // a build announces its number of lists; an interrupted one leaves no list readable
    lists.StartBuild(1);
    lists.AppendList(ArrayIndex{1});
    // One list was announced, so the second one is refused, and the count of 0 afterwards shows
    // that the list accepted before cannot be read either.
    EXPECT_EQ(ThrownMessage([&] { lists.AppendList(ArrayIndex{2}); }), "PackedIndexLists::AppendList: more lists than announced");
    EXPECT_EQ(lists.NumberOfItems(), 0);
    // A new StartBuild discards the interrupted build. This time two lists are announced and one
    // is given, which FinishBuild refuses.
    lists.StartBuild(2);
    lists.AppendList(ArrayIndex{1});
    EXPECT_EQ(ThrownMessage([&] { lists.FinishBuild(false); }), "PackedIndexLists::FinishBuild: fewer lists than announced");
    lists.Flush();
    EXPECT_EQ(lists.NumberOfItems(), 0);
    EXPECT_EQ(lists.NumberOfPackedItems(), 0);
}

// ---------------------------------------------------------------- vectors

TEST(Vector, ConstSizeVector)
{
    // Without arguments the vector has its full length and is filled with zeros. A shorter list or
    // a size argument lowers the number of items below the template size.
    ConstSizeVector<12> full;
    EXPECT_EQ(full.NumberOfItems(), 12);
    EXPECT_EQ(full.Sum(), 0.);
    EXPECT_EQ(full.GetL2NormSquared(), 0.);

    ConstSizeVector<12> two({1., 2.});
    EXPECT_EQ(two.NumberOfItems(), 2);
    EXPECT_EQ(ConstSizeVector<5>(3).NumberOfItems(), 3);

    ConstSizeVector<3> three({4., 5., 6.});
    three.SetNumberOfItems(2);
    EXPECT_EQ(ToString(three), "[4,5]");
    three.SetNumberOfItems(3); // items kept inside the object
    EXPECT_EQ(ToString(three), "[4,5,6]");

    Vector five({0., 1., 2., 3., 4.});
    // The second argument is the start position. The three items from position 2 on are taken,
    // which just fits the five items of the source.
    EXPECT_EQ(ToString(ConstSizeVector<3>(five, 2)), "[2,3,4]");

    struct Case { const char* what; std::function<void()> f; const char* message; };
    // The cases stay just outside the limits: start 3 leaves two items where three are needed, and
    // size 4 exceeds the template size 3. Negative sizes give the same text as sizes that are too
    // large.
    std::vector<Case> cases = {
        {"list too long", [] { ConstSizeVector<3> v({1., 2., 3., 4.}); }, "ERROR: ConstSizeVectorBase::constructor, dataSize mismatch with initializer_list"},
        {"size too large", [] { ConstSizeVector<3> v(4); }, "ERROR: call to ConstSizeVectorBase(Index): dataSize mismatch"},
        {"size negative", [] { ConstSizeVector<3> v(-1); }, "ERROR: call to ConstSizeVectorBase(Index): dataSize mismatch"},
        {"from vector, too short", [&] { ConstSizeVector<3> v(five, 3); }, "ERROR: ConstSizeVectorBase(const VectorBase<T>&, Index), dataSize mismatch"},
        {"from vector, negative start", [&] { ConstSizeVector<3> v(five, -1); }, "ERROR: ConstSizeVectorBase(const VectorBase<T>&, Index), dataSize mismatch"},
        {"SetNumberOfItems(4)", [&] { three.SetNumberOfItems(4); }, "ERROR: call to ConstSizeVectorBase::SetNumberOfItems with newNumberOfItems > dataSize"},
        {"SetNumberOfItems(-1)", [&] { three.SetNumberOfItems(-1); }, "ERROR: call to ConstSizeVectorBase::SetNumberOfItems with newNumberOfItems > dataSize"},
        {"assign 5 items", [&] { three = five; }, "ERROR: call to ConstSizeVectorBase::SetNumberOfItems with newNumberOfItems > dataSize"},
        {"AllocateMemory", [&] { three.AllocateMemory(2); }, "ERROR: call to ConstSizeVectorBase::AllocateMemory(...) forbidden"},
    };
    for (const Case& c : cases) { EXPECT_EQ(ThrownMessage(c.f), c.message) << c.what; }
    // The refused resizing and the refused assignment of five items must leave both the count and
    // the items as they were.
    EXPECT_EQ(ToString(three), "[4,5,6]");

    // copies keep their own storage
    ConstSizeVector<3> copy(three);
    copy[0] = -1.;
    EXPECT_EQ(three[0], 4.);
    copy = three;
    EXPECT_EQ(copy[0], 4.);
    three.Reset();
    EXPECT_EQ(three.NumberOfItems(), 0);
}

TEST(Vector, HeapResizingAndCounters)
{
    Counters c0;
    Vector v({1., 2., 3.});
    EXPECT_EQ(c0.VectorNew(), 1);
    v.SetNumberOfItems(3);
    EXPECT_EQ(ToString(v), "[1,2,3]");
    EXPECT_EQ(c0.VectorNew(), 1);
    EXPECT_EQ(c0.VectorDelete(), 0);
    // A plain Vector has no spare capacity, so any change of length to another nonzero value takes
    // a new block and releases the old one. Setting the length to 0 below releases the block
    // without a new one.
    v.SetNumberOfItems(4);
    EXPECT_EQ(c0.VectorNew(), 2);
    EXPECT_EQ(c0.VectorDelete(), 1);
    v.SetNumberOfItems(0);
    EXPECT_EQ(c0.VectorNew(), 2);
    EXPECT_EQ(c0.VectorDelete(), 2);
    EXPECT_EQ(v.GetDataPointer(), nullptr);

    // The first two vectors are empty and take no block, so filled accounts for the single
    // allocation. The scope ends before the counters are read, so its release is counted as well.
    Counters c1;
    {
        Vector empty;
        Vector fromList({});
        Vector filled(3, 2.5);
        EXPECT_EQ(filled.Sum(), 7.5);
    }
    EXPECT_EQ(c1.VectorNew(), 1);
    EXPECT_EQ(c1.VectorDelete(), 1);

    // assignment reallocates only when the sizes differ
    Vector a({1., 2.}), b({3., 4.});
    // Taken after a and b exist. Equal lengths reuse the block of a, while the list of three items
    // needs one new block, so the total for both assignments is 1.
    Counters c2;
    a = b;
    EXPECT_EQ(c2.VectorNew(), 0);
    a = {5., 6., 7.};
    EXPECT_EQ(c2.VectorNew(), 1);
    EXPECT_EQ(ToString(a), "[5,6,7]");
    EXPECT_EQ(ToString(Vector(std::vector<Real>{1.5, 2.})), "[1.5,2]");
    EXPECT_EQ(a.ToStdVector(), (std::vector<Real>{5., 6., 7.}));
}

TEST(Vector, ResizableVectorKeepsCapacity)
{
    ResizableVector r(10);
    for (Index i = 0; i < 10; i++) { r[i] = i; }
    Counters c;
    r.SetNumberOfItems(5);
    r.SetNumberOfItems(8);
    EXPECT_EQ(r.MaxNumberOfItems(), 10);
    EXPECT_EQ(c.VectorNew(), 0);
    // The first five items were in use at every length so far, so they must survive. Items 5 to 7
    // were cut off in between and are not checked.
    for (Index i = 0; i < 5; i++) { EXPECT_EQ(r[i], i); }
    // Growth beyond the capacity takes exactly the 12 items asked for; there is no doubling as in
    // ResizableArray, where 10 would have become 20.
    r.SetNumberOfItems(12);
    EXPECT_EQ(r.MaxNumberOfItems(), 12);
    EXPECT_EQ(c.VectorNew(), 1);
    EXPECT_EQ(c.VectorDelete(), 1);

    r = Vector(); // an empty source empties the vector, capacity stays
    EXPECT_EQ(r.NumberOfItems(), 0);
    EXPECT_EQ(r.MaxNumberOfItems(), 12);
    // Reset gives the block back, in contrast to the assignment of an empty vector above, which
    // just set the count to 0.
    r.Reset();
    EXPECT_EQ(r.MaxNumberOfItems(), 0);
    EXPECT_EQ(r.GetDataPointer(), nullptr);

    ResizableVector s(Vector({1., 2., 3.}));
    EXPECT_EQ(s.MaxNumberOfItems(), 3);
    ResizableVector t(s);
    EXPECT_EQ(t.MaxNumberOfItems(), 3);
    EXPECT_EQ(ThrownMessage([&] { s += ResizableVector(Vector({1.})); }), "ResizableVectorBase::operator+=: incompatible size of vectors");
    s += t;
    EXPECT_EQ(ToString(s), "[2,4,6]");
    // The arguments are source position, target position and count. Here 1 + 3 = 4 exceeds the 3
    // items of the target; in the next line the same sum exceeds the source.
    EXPECT_EQ(ThrownMessage([&] { s.CopyFrom(t, 0, 1, 3); }), "ResizableVectorBase::CopyFrom(...): thisPosition index mismatch");
    EXPECT_EQ(ThrownMessage([&] { s.CopyFrom(t, 1, 0, 3); }), "ResizableVectorBase::CopyFrom(...): vectorPosition index mismatch");
    s.CopyFrom(Vector({9., 8.}), 0, 1, 2);
    EXPECT_EQ(ToString(s), "[2,9,8]");
}

TEST(Vector, InlineVectorTakesAnyLength)
{
    // (number of items, inside the object) for a sequence of sizes: the heap block only beyond two items
    InlineVector<2> v;
    EXPECT_EQ(v.NumberOfItems(), 0);
    EXPECT_TRUE(v.ItemsInside());
    // The order of lengths covers the changes of storage: growing inside the object, moving to the
    // heap at 3 items, staying there, returning to the object at 1 item, becoming empty, and going
    // straight to the heap with 4 items.
    const struct { std::vector<Real> items; bool inside; } steps[] = {
        {{1.}, true}, {{1., 2.}, true}, {{1., 2., 3.}, false}, {{4., 5., 6.}, false}, {{7.}, true}, {{}, true}, {{8., 9., 10., 11.}, false}};
    for (const auto& step : steps) {
        v = Vector(step.items);
        EXPECT_EQ(v.ToStdVector(), step.items);
        EXPECT_EQ(v.ItemsInside(), step.inside);
        // views cover every item; copies have the same items
        EXPECT_EQ(LinkedDataVector(v, 0, v.NumberOfItems()).ToStdVector(), step.items);
        // A copy must refer to its own items. One that took over the address of items inside the
        // source object would read a foreign object.
        InlineVector<2> copy(v);
        EXPECT_EQ(copy.ToStdVector(), step.items);
        EXPECT_EQ(copy.ItemsInside(), step.inside);
        EXPECT_EQ(Vector(copy).ToStdVector(), step.items);
    }
    // a vector that fits allocates nothing, not even through its copies
    Counters c;
    {
        InlineVector<2> one;
        one = {3.};
        InlineVector<2> two(one);
        two = one;
        // Lengthening to 2 items still fits into the object and keeps item 0, so the counters
        // below stay at zero.
        two.SetNumberOfItems(2);
        two[1] = 4.;
        EXPECT_EQ(ToString(two), "[3,4]");
    }
    EXPECT_EQ(c.VectorNew(), 0);
    EXPECT_EQ(c.VectorDelete(), 0);

    // a view into itself, from the heap into the object and back
    InlineVector<2> w;
    w = {0., 1., 2., 3.};
    // The source is item 2 in the heap block of w itself, while the target length 1 fits into the
    // object. The item must be read before the block is released.
    w = LinkedDataVector(w, 2, 1);
    EXPECT_EQ(ToString(w), "[2]");
    EXPECT_TRUE(w.ItemsInside());
    w = {5., 6., 7.};
    w.Reset();
    EXPECT_EQ(w.NumberOfItems(), 0);
    EXPECT_TRUE(w.ItemsInside());
    // The counters have run since before the vector one existed. Being equal while w is still
    // alive shows that Reset released the last heap block.
    EXPECT_EQ(c.VectorNew(), c.VectorDelete());
    EXPECT_EQ(ThrownMessage([&] { w[0]; }), "VectorBase::operator[]: request of invalid item");
}

TEST(Vector, ItemAccessRefusesBothBounds)
{
    Vector heap({1., 2., 3.});
    ConstSizeVector<5> constSize({1., 2., 3.});
    ResizableVector resizable(Vector({1., 2., 3., 4.}));
    resizable.SetNumberOfItems(3); // capacity 4 must not widen the access
    Vector viewed({0., 1., 2., 3., 4.});
    LinkedDataVector linked(viewed, 1, 3);
    // Access goes through base pointers, so the four kinds of storage are tested against the same
    // bounds and texts. Each of them has 3 items at this point.
    std::vector<VectorBase<Real>*> vectors = {&heap, &constSize, &resizable, &linked};
    for (VectorBase<Real>* v : vectors) {
        const VectorBase<Real>& cv = *v;
        // The last value is the smallest 32-bit integer. It is written as a difference because
        // 2147483648 without the sign does not fit into int.
        for (Index i : {-1, 3, -2147483647 - 1}) {
            EXPECT_EQ(ThrownMessage([&] { (*v)[i] = 0.; }), "VectorBase::operator[]: request of invalid item") << v->GetVectorType() << " i=" << i;
            EXPECT_EQ(ThrownMessage([&] { (void)cv[i]; }), "VectorBase::operator[] const: request of invalid item") << v->GetVectorType() << " i=" << i;
        }
        EXPECT_NO_THROW((*v)[2] = 7.);
    }
    // Item 2 of the view is item 1 + 2 = 3 of the viewed vector, so the write arrived there and
    // its neighbour kept its value.
    EXPECT_EQ(viewed[3], 7.);
    EXPECT_EQ(viewed[4], 4.);
}

TEST(Vector, LinkedView)
{
    Vector v({0., 1., 2., 3., 4.});
    LinkedDataVector view(v, 2, 3);
    view[0] = 20.;
    EXPECT_EQ(v[2], 20.);
    EXPECT_EQ(view.GetVectorType(), 2);

    // A view of length 0 may start right behind the last item. It has no item to point to, hence
    // the null pointer.
    LinkedDataVector atEnd(v, 5, 0);
    EXPECT_EQ(atEnd.NumberOfItems(), 0);
    EXPECT_EQ(atEnd.GetDataPointer(), nullptr);

    struct Case { const char* what; std::function<void()> f; const char* message; };
    LinkedDataVector relinked;
    // The first case differs from the constructor above: LinkDataTo refuses a start behind the
    // last item even for length 0, with the text of the item access. The other cases leave the
    // vector or try to change the length of a view.
    std::vector<Case> cases = {
        {"LinkDataTo at end", [&] { relinked.LinkDataTo(v, 5, 0); }, "VectorBase::operator[] const: request of invalid item"},
        {"view past end", [&] { LinkedDataVector w(v, 3, 3); }, "ERROR: LinkedDataVectorBase(const VectorBase<T>&, Index, Index), size mismatch"},
        {"view negative size", [&] { LinkedDataVector w(v, 1, -1); }, "ERROR: LinkedDataVectorBase(const VectorBase<T>&, Index, Index), size mismatch"},
        {"view negative start", [&] { LinkedDataVector w(v, -1, 2); }, "ERROR: LinkedDataVectorBase(const VectorBase<T>&, Index), startPosition < 0"},
        {"LinkDataTo past end", [&] { relinked.LinkDataTo(v, 3, 3); }, "ERROR: LinkedDataVectorBase::LinkDataTo(const VectorBase<T>&, Index, Index), size mismatch"},
        {"LinkDataTo negative start", [&] { relinked.LinkDataTo(v, -1, 1); }, "ERROR: LinkedDataVectorBase::LinkDataTo(const VectorBase<T>&, Index), startPosition < 0"},
        {"SetNumberOfItems", [&] { view.SetNumberOfItems(2); }, "ERROR: call to LinkedDataVectorBase::SetNumberOfItems only allowed if sizes match"},
        {"AllocateMemory", [&] { view.AllocateMemory(3); }, "ERROR: call to LinkedDataVectorBase::AllocateMemory(...) forbidden"},
        {"assign view of other size", [&] { view = LinkedDataVector(v, 0, 2); }, "ERROR: LinkedDataVectorBase::operator=(const LinkedDataVectorBase&), size mismatch"},
        {"assign vector of other size", [&] { view = Vector({1.}); }, "ERROR: call to LinkedDataVectorBase::SetNumberOfItems only allowed if sizes match"},
        {"SetVector slim of other size", [&] { view.SetVector(Vector2D({1., 2.})); }, "ERROR: LinkedDataVectorBase::SetVector(SlimVectorBase<>...), SlimVectorBase must have same size as LinkedDataVectorBase"},
    };
    for (const Case& c : cases) { EXPECT_EQ(ThrownMessage(c.f), c.message) << c.what; }
    EXPECT_EQ(ToString(v), "[0,1,20,3,4]");

    view.SetNumberOfItems(3); // own size: nothing happens
    // The ranges overlap in item 2. With v = 0, 1, 20, 3, 4, a plain ascending copy would
    // overwrite the 20 with 0 before reading it and end in 0, 1, 0, 1, 0; the expected result
    // keeps the 20 as last item.
    relinked.LinkDataTo(v, 0, 3);
    view = relinked; // copies items 0..2 into items 2..4 (overlapping ranges)
    EXPECT_EQ(ToString(v), "[0,1,0,1,20]");
    view.SetVector(Vector3D({7., 8., 9.}));
    EXPECT_EQ(ToString(v), "[0,1,7,8,9]");
    view = Vector3D({1., 1., 1.});
    EXPECT_EQ(ToString(v), "[0,1,1,1,1]");

    // Assigning to a linked view writes into the viewed items, but an unlinked source is a special
    // case: it cuts the link and leaves v as it is.
    view = LinkedDataVector(); // an unlinked source unlinks the view
    EXPECT_EQ(view.NumberOfItems(), 0);
    EXPECT_EQ(view.GetDataPointer(), nullptr);
    EXPECT_EQ(ToString(v), "[0,1,1,1,1]");

    // destroying or resetting a view never touches the viewed items
    {
        LinkedDataVector temporary(v, 0, 5);
        temporary.Reset();
    }
    EXPECT_EQ(v.NumberOfItems(), 5);
}

TEST(Vector, ClonesAndLinkedCopyCounter)
{
    Vector v({1., 2., 3., 4., 5.});
    ConstSizeVector<4> c({1., 2.});
    std::unique_ptr<VectorBase<Real>> clone(c.GetClone());
    // The clone is an ordinary heap vector with the items in use, whatever kind it was made from.
    // The view below gives type 1 as well.
    EXPECT_EQ(clone->GetVectorType(), 1);
    EXPECT_EQ(ToString(*clone), "[1,2]");

    LinkedDataVector view(v, 1, 2);
    // The clone and the copy constructor each turn a view into a vector with its own items, which
    // this counter records: 2 in total. The copies of v below start from a heap vector and do not
    // count.
    Counters counters;
    std::unique_ptr<VectorBase<Real>> linkedClone(view.GetClone());
    Vector linkedCopy(view);
    EXPECT_EQ(counters.Linked(), 2);
    EXPECT_EQ(linkedClone->GetVectorType(), 1);
    EXPECT_EQ(ToString(linkedCopy), "[2,3]");
    Vector heapCopy(v);
    ResizableVector resizableCopy(v);
    EXPECT_EQ(counters.Linked(), 2);
    linkedCopy[0] = 0.;
    EXPECT_EQ(v[1], 2.); // a copy owns its items

    // The type numbers checked in this file are 1 for the heap vector, 2 for the view, 3 for the
    // resizable vector and 4 for the vector of constant size.
    EXPECT_EQ(ResizableVector(2).GetVectorType(), 3);
    EXPECT_EQ(c.GetVectorType(), 4);
}

TEST(Vector, RangedCopyAndArithmetic)
{
    Vector target({0., 0., 0., 0.});
    Vector source({1., 2., 3.});
    target.CopyFrom(source, 1, 2, 2); // thisPosition + size == count: allowed
    EXPECT_EQ(ToString(target), "[0,0,2,3]");
    // The target would need 2 + 3 = 5 items but has 4. In the next line the source is too short
    // with 2 + 2 = 4 against 3 items.
    EXPECT_EQ(ThrownMessage([&] { target.CopyFrom(source, 0, 2, 3); }), "VectorBase::CopyFrom(...): thisPosition index mismatch");
    EXPECT_EQ(ThrownMessage([&] { target.CopyFrom(source, 2, 0, 2); }), "VectorBase::CopyFrom(...): vectorPosition index mismatch");
    EXPECT_EQ(ThrownMessage([&] { target.CopyFrom(source, -1, 0, 1); }), "VectorBase::CopyFrom(...): vectorPosition index mismatch");
    EXPECT_EQ(ThrownMessage([&] { target.CopyFrom(source, 0, -1, 1); }), "VectorBase::CopyFrom(...): thisPosition index mismatch");
    EXPECT_EQ(ToString(target), "[0,0,2,3]");

    Vector two({1., 2.}), three({1., 2., 3.});
    struct Case { const char* what; std::function<void()> f; const char* message; };
    std::vector<Case> cases = {
        {"+=", [&] { two += three; }, "VectorBase::operator+=: incompatible size of vectors"},
        {"-=", [&] { two -= three; }, "VectorBase::operator-=: incompatible size of vectors"},
        {"MultAdd", [&] { two.MultAdd(2., three); }, "VectorBase::MultAdd: incompatible size of vectors"},
        {"scalar product", [&] { (void)(two * three); }, "T VectorBase::operator*: incompatible size of vectors"},
        {"difference", [&] { (void)(two - three); }, "Vector::operator-: incompatible size of vectors"},
    };
    for (const Case& c : cases) { EXPECT_EQ(ThrownMessage(c.f), c.message) << c.what; }
    // Sizes are compared before the first item is changed, so two keeps its values after the
    // refused += and -= and MultAdd.
    EXPECT_EQ(ToString(two), "[1,2]");

    // Two empty vectors have equal sizes, so their product is the empty sum 0 and not an error.
    EXPECT_EQ(Vector() * Vector(), 0.);
    EXPECT_EQ(three * three, 14.);
    EXPECT_DOUBLE_EQ(three.GetL2Norm(), std::sqrt(14.));
    // The steps give 2, 4, 6 after adding, 1, 3, 5 after subtracting, 2, 6, 10 after scaling and
    // 1, 4, 7 after MultAdd with factor -1.
    Vector x({1., 2., 3.});
    x += three;
    x -= Vector({1., 1., 1.});
    x *= 2.;
    x.MultAdd(-1., three);
    EXPECT_EQ(ToString(x), "[1,4,7]");
    EXPECT_EQ(ToString(2. * three), "[2,4,6]");
    EXPECT_EQ(ToString(x - three), "[0,2,4]");
    x.SetAll(0.5);
    EXPECT_EQ(ToString(x), "[0.5,0.5,0.5]");
    Real values[2] = {3., 4.};
    // SetVector takes over the given length as well, so x shrinks from 3 to 2 items and its norm
    // is the root of 9 + 16.
    x.SetVector(2, values);
    EXPECT_EQ(x.GetL2Norm(), 5.);
}

TEST(Vector, AssignmentFromAViewIntoItself)
{
    // resizing the target would release the block the source views
    Vector v({0., 1., 2., 3., 4.});
    v = LinkedDataVector(v, 1, 3);
    EXPECT_EQ(ToString(v), "[1,2,3]");
    Vector w({0., 1., 2., 3., 4.});
    w.CopyFrom(LinkedDataVector(w, 3, 2));
    EXPECT_EQ(ToString(w), "[3,4]");
    ResizableVector r(Vector({5., 6., 7.}));
    // Here source and target share the block that stays in use: items 1 and 2 move down to 0 and
    // 1, and nothing is released.
    r = LinkedDataVector(r, 1, 2); // within the capacity: kept in place
    EXPECT_EQ(ToString(r), "[6,7]");
}

TEST(Vector, AssignmentFromVector3D)
{
    Vector3D p({1., 2., 3.});
    Vector heap;
    heap = p;
    EXPECT_EQ(ToString(heap), "[1,2,3]");
    ConstSizeVector<4> constSize;
    constSize = p;
    EXPECT_EQ(ToString(constSize), "[1,2,3]");
    // Three items are assigned to kinds that cannot hold them: a vector with room for two, and
    // further below a view of length 2, which would otherwise write behind its range.
    ConstSizeVector<2> tooSmall;
    EXPECT_EQ(ThrownMessage([&] { tooSmall = p; }), "ERROR: call to ConstSizeVectorBase::SetNumberOfItems with newNumberOfItems > dataSize");
    Vector viewed(4, 0.);
    LinkedDataVector view(viewed, 1, 3);
    view = p;
    EXPECT_EQ(ToString(viewed), "[0,1,2,3]");
    LinkedDataVector shortView(viewed, 0, 2);
    EXPECT_EQ(ThrownMessage([&] { shortView = p; }), "ERROR: call to LinkedDataVectorBase::SetNumberOfItems only allowed if sizes match");
}

TEST(Vector, PrintFormats)
{
    Vector v({1.5, 2., 3.});
    EXPECT_EQ(ToString(v), "[1.5,2,3]");
    EXPECT_EQ(ToString(Vector()), "[]");
    // The default stream format has six significant digits, so 1234567 is rounded to 1.23457e+06.
    // Printed texts do not carry the full precision of the numbers.
    EXPECT_EQ(ToString(ConstSizeVector<3>({1e-7, 0.5, 1234567.})), "[1e-07,0.5,1.23457e+06]");
    {
        PrintFormat matlab(false);
        EXPECT_EQ(ToString(v), "[1.5 2 3]");
        EXPECT_EQ(ToString(Vector()), "[]");
    }
    EXPECT_EQ(ToString(0.5), "0.5");
    EXPECT_EQ(ToString(1e-07), "1e-07");
    EXPECT_EQ(ToString(true), "1");
    EXPECT_EQ(ToString(std::string("text")), "text");
    // the stream's number format is used for the items
    std::ostringstream stream;
    stream.precision(3);
    stream << Vector({3.14159});
    EXPECT_EQ(stream.str(), "[3.14]");
}

// ---------------------------------------------------------------- slim vectors and arrays

TEST(SlimVector, ConstructionAndRefusals)
{
    Vector five({0., 1., 2., 3., 4.});
    Vector3D p;
    const Vector3D& cp = p;
    struct Case { const char* what; std::function<void()> f; const char* message; };
    // A slim vector has a fixed length, so any other length is refused, whether larger or smaller.
    // Starting at position 3 of five items leaves two where three are needed.
    std::vector<Case> cases = {
        {"list of 2", [] { Vector3D v({1., 2.}); }, "ERROR: SlimVector::constructor, initializer_list.size() must match template dataSize"},
        {"list of 4", [] { Vector3D v({1., 2., 3., 4.}); }, "ERROR: SlimVector::constructor, initializer_list.size() must match template dataSize"},
        {"std::vector", [] { Float4 c(std::vector<float>{1.f, 2.f}); }, "ERROR: SlimVector(const std::vector<T> vector), dataSize mismatch"},
        {"from vector start 3", [&] { Vector3D v(five, 3); }, "ERROR:  SlimVector(const VectorBase<T>&, Index), dataSize mismatch with initializer_list"},
        {"from vector start -1", [&] { Vector3D v(five, -1); }, "ERROR: SlimVector(const VectorBase<T>&, Index), startPositionVector < 0"},
        {"[3]", [&] { p[3] = 0.; }, "ERROR: SlimVector T& operator[]: item >= dataSize"},
        {"[-1]", [&] { p[-1] = 0.; }, "ERROR: SlimVector T& operator[]: item < 0"},
        {"const [3]", [&] { (void)cp[3]; }, "ERROR: SlimVector T operator[] const: item >= dataSize"},
        {"const [-1]", [&] { (void)cp[-1]; }, "ERROR: SlimVector T operator[] const: item < 0"},
        {"SetVector", [&] { p.SetVector({1., 2.}); }, "ERROR: SlimVector::SetVector, initializer_list.size() must match template dataSize"},
        {"CopyFrom", [&] { p.CopyFrom(five); }, "SlimVectorBase<T, >::CopyFrom(TVector) size mismatch"},
        {"SetNumberOfItems(2)", [&] { p.SetNumberOfItems(2); }, "SlimVectorBase<T, >::SetNumberOfItems size mismatch"},
        {"+= VectorBase", [&] { p += five; }, "ERROR: SlimVectorBase operator+= with VectorBase size mismatch"},
        {"-= VectorBase", [&] { p -= five; }, "ERROR: SlimVectorBase operator-= with VectorBase size mismatch"},
    };
    for (const Case& c : cases) { EXPECT_EQ(ThrownMessage(c.f), c.message) << c.what; }

    EXPECT_EQ(ToString(Vector3D({1., 2., 3.})), "[1,2,3]");
    EXPECT_EQ(ToString(Vector3D(five, 2)), "[2,3,4]");
    p.SetVector({1., 2., 3.});
    p.SetNumberOfItems(3);
    EXPECT_EQ(ToString(p), "[1,2,3]");
    // The values go from 4, 5, 6 over 5, 6, 7 to 5, 5, 5. The first operand is a VectorBase and
    // the second a slim vector, so both overloads are used.
    p.CopyFrom(ConstSizeVector<3>({4., 5., 6.}));
    p += Vector({1., 1., 1.});
    p -= Vector3D({0., 1., 2.});
    EXPECT_EQ(ToString(p), "[5,5,5]");
    EXPECT_EQ(ToString(Vector6D(std::vector<Real>(6, 1.))), "[1,1,1,1,1,1]");

    // Converting to float rounds 0.1 to the nearest float, and 1e40 lies beyond the largest float
    // of about 3.4e38 and becomes infinite instead of being refused.
    Float3 f(Vector3D({0.1, 1., 1e40}));
    EXPECT_EQ(f[0], 0.1f);
    EXPECT_EQ(f[1], 1.f);
    EXPECT_TRUE(std::isinf(f[2]));
}

TEST(SlimVector, Arithmetic)
{
    Vector3D a({1., 2., 3.}), b({4., 5., 6.});
    EXPECT_EQ(a + b, Vector3D({5., 7., 9.}));
    EXPECT_EQ(b - a, Vector3D({3., 3., 3.}));
    EXPECT_EQ(2. * a, Vector3D({2., 4., 6.}));
    EXPECT_EQ(a * 2., Vector3D({2., 4., 6.}));
    // Between two vectors the operator is the scalar product: 4 + 10 + 18 = 32. With a number on
    // either side it scales.
    EXPECT_EQ(a * b, 32.);
    EXPECT_EQ(a.CrossProduct(b), Vector3D({-3., 6., -3.}));
    EXPECT_EQ(b.GetL2NormSquared(), 77.);

    Vector3D minus = -Vector3D({0., 1., -2.});
    EXPECT_EQ(minus, Vector3D({0., -1., 2.}));
    // Needed in addition to the comparison above, since 0 and -0 compare equal. It tells a true
    // change of sign from a subtraction from 0, which would give +0.
    EXPECT_TRUE(std::signbit(minus[0]));

    Vector3D n({3., 0., 4.});
    n.Normalize();
    EXPECT_EQ(n, Vector3D({0.6, 0., 0.8}));
    EXPECT_EQ(Vector3D({0., 0., 2.}).GetNormalized(), Vector3D({0., 0., 1.}));
    Vector3D zero({0., 0., 0.});
    // A vector of length 0 has no direction, so it is refused before the division, and the
    // components stay at 0.
    EXPECT_EQ(ThrownMessage([&] { zero.Normalize(); }), "SlimVector::Normalized() called with GetL2Norm() == 0.");
    EXPECT_EQ(zero, Vector3D({0., 0., 0.}));

    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    Vector3D withNaN({nan, 0., 1.});
    EXPECT_FALSE(withNaN == withNaN);
    // The norm is NaN and not equal to 0, so the check for zero length lets it pass. Dividing by
    // it turns the other components into NaN too, which the next line confirms for the last one.
    EXPECT_NO_THROW(withNaN.Normalize());
    EXPECT_TRUE(std::isnan(withNaN[2]));
}

TEST(SlimVector, PrintFormats)
{
    Float4 colour({0.5f, 0.25f, 1.f, 1.f});
    SlimArray<Index, 3> nodes({4, 5, 6});
    EXPECT_EQ(ToString(colour), "[0.5,0.25,1,1]");
    EXPECT_EQ(ToString(nodes), "[4,5,6]");
    // Containers print their items through the items' own output, so the brackets are nested.
    ResizableArray<Float3> points{Float3({1.f, 2.f, 3.f})};
    EXPECT_EQ(ToString(points), "[[1,2,3]]");
    PrintFormat matlab(false);
    EXPECT_EQ(ToString(colour), "[0.5 0.25 1 1]");
    EXPECT_EQ(ToString(nodes), "[4 5 6]");
}

TEST(SlimArray, ConstructionAndRefusals)
{
    SlimArray<Index, 2> pair({3, 4});
    // Lets the cases below reach the const operator[], which has its own texts for both bounds.
    const SlimArray<Index, 2>& cpair = pair;
    EXPECT_EQ(pair[1], 4);
    struct Case { const char* what; std::function<void()> f; const char* message; };
    std::vector<Case> cases = {
        {"three values", [] { SlimArray<Index, 2> a({1, 2, 3}); }, "ERROR: SlimArray::constructor, dataSize mismatch with initializer_list"},
        {"[2]", [&] { pair[2] = 0; }, "ERROR: SlimArray T& operator[]: item >= dataSize"},
        {"[-1]", [&] { pair[-1] = 0; }, "ERROR: SlimArray T& operator[]: item < 0"},
        {"const [2]", [&] { (void)cpair[2]; }, "ERROR: SlimArray T operator[] const: item >= dataSize"},
        {"const [-1]", [&] { (void)cpair[-1]; }, "ERROR: SlimArray T operator[] const: item < 0"},
    };
    for (const Case& c : cases) { EXPECT_EQ(ThrownMessage(c.f), c.message) << c.what; }
    EXPECT_EQ(ToString(pair), "[3,4]");
}

// ---------------------------------------------------------------- automatic differentiation

namespace {
// A number that stands for an independent variable: its derivative with respect to itself is 1 and
// the others are 0. The argument variable selects the slot and must lie in 0 to 15.
ADNumber Seeded(Real value, int variable)
{
    ADNumber x(value);
    x.derivatives[variable] = 1.;
    return x;
}
} // namespace

TEST(AutoDiff, ElementaryRules)
{
    ADNumber x = Seeded(2., 3);
    for (int i = 0; i < 16; i++) { EXPECT_EQ(x.derivatives[i], i == 3 ? 1. : 0.); }
    ADNumber square = x * x;
    EXPECT_EQ(square.value, 4.);
    EXPECT_EQ(square.derivatives[3], 4.);

    // Two variables in different slots show both parts of the product rule: the derivative by the
    // first is the value 5 of the second, and the other way round 2.
    ADNumber product = Seeded(2., 0) * Seeded(5., 1);
    EXPECT_EQ(product.value, 10.);
    EXPECT_EQ(product.derivatives[0], 5.);
    EXPECT_EQ(product.derivatives[1], 2.);

    // The derivative of 1/x is -1/x^2, at 2 thus -0.25. For the root below it is 1/(2 sqrt(x)), at
    // 4 thus 0.25. These values are exact in binary, so equality can be tested.
    ADNumber reciprocal = Inv(Seeded(2., 0));
    EXPECT_EQ(reciprocal.value, 0.5);
    EXPECT_EQ(reciprocal.derivatives[0], -0.25);

    ADNumber root = sqrt(Seeded(4., 0));
    EXPECT_EQ(root.value, 2.);
    EXPECT_EQ(root.derivatives[0], 0.25);

    // Division by zero is not refused here; it follows floating-point rules and gives an infinite
    // value and a derivative that is not finite.
    ADNumber atZero = Inv(Seeded(0., 0));
    EXPECT_TRUE(std::isinf(atZero.value));
    EXPECT_FALSE(std::isfinite(atZero.derivatives[0]));

    ADNumber defaultNumber;
    EXPECT_EQ(defaultNumber.value, 0.);
    EXPECT_EQ(defaultNumber.derivatives[15], 0.);
    // A plain constant has no derivatives: subtracting it changes just the value, while a constant
    // factor also scales the derivative.
    ADNumber shifted = x - 1.;
    EXPECT_EQ(shifted.value, 1.);
    EXPECT_EQ(shifted.derivatives[3], 1.);
    ADNumber scaled = 3. * x;
    EXPECT_EQ(scaled.value, 6.);
    EXPECT_EQ(scaled.derivatives[3], 3.);
}

TEST(AutoDiff, DerivativesMatchClosedForms)
{
    // f(x) = x^2 sqrt(x) / (1 + x): f' = (2.5 x^1.5 (1 + x) - x^2.5) / (1 + x)^2
    for (Real xv : {0.25, 1., 3.}) {
        ADNumber x = Seeded(xv, 5);
        // Combines product, root, sum with a constant and quotient in one expression. At x = 1 the
        // value is 0.5 and the derivative (2.5 * 2 - 1) / 4 = 1.
        ADNumber f = x * x * sqrt(x) / (1. + x);
        EXPECT_NEAR(f.value, std::pow(xv, 2.5) / (1. + xv), 1e-14);
        Real expected = (2.5 * std::pow(xv, 1.5) * (1. + xv) - std::pow(xv, 2.5)) / ((1. + xv) * (1. + xv));
        EXPECT_NEAR(f.derivatives[5], expected, 1e-13) << "x=" << xv;
    }

    // length of a planar vector: d|r|/dx = x/|r|, d|r|/dy = y/|r|
    SlimVectorBase<ADNumber, 2> r;
    // The components use the distant slots 0 and 8, so a derivative written to a neighbouring slot
    // shows up; slot 1 is checked to remain 0.
    r[0] = Seeded(3., 0);
    r[1] = Seeded(4., 8);
    ADNumber length = sqrt(r * r);
    EXPECT_EQ(length.value, 5.);
    EXPECT_NEAR(length.derivatives[0], 0.6, 1e-15);
    EXPECT_NEAR(length.derivatives[8], 0.8, 1e-15);
    EXPECT_EQ(length.derivatives[1], 0.);

    // a vector of numbers scaled by a number: d(p x)/dx = p + x dp/dx
    VectorBase<ADNumber> p(2);
    p[0] = Seeded(2., 0);
    p[1] = ADNumber(3.);
    // The factor 5 sits in slot 1. Item 0 keeps its own slot, scaled from 1 to 5, and gains its
    // old value 2 in slot 1; item 1 was a constant and gains 3.
    p *= Seeded(5., 1);
    EXPECT_EQ(p[0].value, 10.);
    EXPECT_EQ(p[0].derivatives[0], 5.);
    EXPECT_EQ(p[0].derivatives[1], 2.);
    EXPECT_EQ(p[1].derivatives[1], 3.);
}

TEST(AutoDiff, ConstSizeVectorOfNumbers)
{
    ConstSizeVectorBase<ADNumber, 8> q;
    EXPECT_EQ(q.NumberOfItems(), 8);
    EXPECT_EQ(q[7].value, 0.);
    EXPECT_EQ(q.GetVectorType(), 4);
    EXPECT_EQ(ThrownMessage([&] { q.SetNumberOfItems(9); }), "ERROR: call to ConstSizeVectorBase::SetNumberOfItems with newNumberOfItems > dataSize");
    EXPECT_EQ(ThrownMessage([&] { q.AllocateMemory(2); }), "ERROR: call to ConstSizeVectorBase::AllocateMemory(...) forbidden");
    q[2] = Seeded(1.5, 2);
    // Cloning must carry the derivatives along and not just the values; item 2 is the one that has
    // a derivative set.
    std::unique_ptr<VectorBase<ADNumber>> clone(q.GetClone());
    EXPECT_EQ(clone->GetVectorType(), 1);
    EXPECT_EQ((*clone)[2].derivatives[2], 1.);

    // Vectors of these numbers use the same counters as vectors of Real. Constructing with 4 items
    // and resizing to 3 makes two blocks, and both are released by the end of the scope.
    Counters c;
    {
        VectorBase<ADNumber> heap(4);
        heap.SetNumberOfItems(3);
    }
    EXPECT_EQ(c.VectorNew(), 2);
    EXPECT_EQ(c.VectorDelete(), 2);
}

// ---------------------------------------------------------------------------
// range guards near the largest Index

namespace {
constexpr Index maxIndex = std::numeric_limits<Index>::max();
} // namespace

TEST(RangeGuards, HelpersNeverFormTheWrappingSum)
{
    // The arguments are start, count and size. A range may end exactly at the size, and an empty
    // range may start there, as the first two lines show.
    EXPECT_TRUE(tobrel::RangeInBounds(0, 5, 5));
    EXPECT_TRUE(tobrel::RangeInBounds(5, 0, 5));
    EXPECT_TRUE(tobrel::RangeInBounds(maxIndex, 0, maxIndex));
    EXPECT_TRUE(tobrel::RangeInBounds(1, maxIndex - 1, maxIndex));
    // The sum of 2 and the largest Index cannot be represented. If it wrapped to a negative value,
    // a plain comparison with 4 would accept the range.
    EXPECT_FALSE(tobrel::RangeInBounds(2, maxIndex, 4));
    EXPECT_FALSE(tobrel::RangeInBounds(maxIndex, maxIndex, maxIndex));
    // Even an empty range is refused when it starts behind the end, here at 6 with a size of 5.
    EXPECT_FALSE(tobrel::RangeInBounds(6, 0, 5));
    EXPECT_FALSE(tobrel::RangeInBounds(-1, 1, 5));
    EXPECT_FALSE(tobrel::RangeInBounds(1, -1, 5));
    EXPECT_TRUE(tobrel::SumInRange(2, 2, 5));
    EXPECT_FALSE(tobrel::SumInRange(1, maxIndex, 5));
    EXPECT_FALSE(tobrel::SumInRange(maxIndex, maxIndex, maxIndex));
    // The sum itself is small but negative, -1, and is refused as well.
    EXPECT_FALSE(tobrel::SumInRange(3, -4, 5));
}

TEST(RangeGuards, VectorViewsAndCopiesRefuseCountsBeyondTheIndexRange)
{
    Vector v({0., 1., 2., 3., 4.});
    ResizableVector r({0., 1., 2., 3., 4.});
    LinkedDataVector relinked;
    struct Case { const char* what; std::function<void()> f; const char* message; };
    // The second case is the smallest sum that leaves the range: 4 plus the largest Index minus 3
    // is one more than the largest Index. In the last two cases the count is the fixed length 3 of
    // the target type.
    const std::vector<Case> cases = {
        {"view", [&] { LinkedDataVector w(v, 2, maxIndex); }, "ERROR: LinkedDataVectorBase(const VectorBase<T>&, Index, Index), size mismatch"},
        {"view from the last item", [&] { LinkedDataVector w(v, 4, maxIndex - 3); },
         "ERROR: LinkedDataVectorBase(const VectorBase<T>&, Index, Index), size mismatch"},
        {"LinkDataTo", [&] { relinked.LinkDataTo(v, 1, maxIndex); },
         "ERROR: LinkedDataVectorBase::LinkDataTo(const VectorBase<T>&, Index, Index), size mismatch"},
        {"CopyFrom into", [&] { v.CopyFrom(r, 0, 2, maxIndex); }, "VectorBase::CopyFrom(...): thisPosition index mismatch"},
        {"CopyFrom out of", [&] { Vector t(5, 0.); t.CopyFrom(v, maxIndex, 0, 2); }, "VectorBase::CopyFrom(...): vectorPosition index mismatch"},
        {"resizable CopyFrom into", [&] { r.CopyFrom(v, 0, maxIndex, 2); }, "ResizableVectorBase::CopyFrom(...): thisPosition index mismatch"},
        {"resizable CopyFrom out of", [&] { r.CopyFrom(v, maxIndex - 1, 0, 3); }, "ResizableVectorBase::CopyFrom(...): vectorPosition index mismatch"},
        {"ConstSizeVector", [&] { ConstSizeVector<3> c(v, maxIndex - 1); }, "ERROR: ConstSizeVectorBase(const VectorBase<T>&, Index), dataSize mismatch"},
        {"SlimVector", [&] { Vector3D s(v, maxIndex - 1); }, "ERROR:  SlimVector(const VectorBase<T>&, Index), dataSize mismatch with initializer_list"},
    };
    for (const Case& c : cases) { EXPECT_EQ(ThrownMessage(c.f), c.message) << c.what; }
    // Source and target are both compared with their starting values, and relinked must still be
    // unlinked, so a refused call has changed nothing.
    EXPECT_EQ(ToString(v), "[0,1,2,3,4]");
    EXPECT_EQ(ToString(r), "[0,1,2,3,4]");
    EXPECT_EQ(relinked.NumberOfItems(), 0);

    // the ranges that end exactly at the last item stay valid
    LinkedDataVector tail(v, 2, 3);
    EXPECT_EQ(ToString(tail), "[2,3,4]");
    EXPECT_EQ(ToString(Vector3D(v, 2)), "[2,3,4]");
}

TEST(RangeGuards, ResizableArrayRefusesTheLargestIndex)
{
    ResizableArray<Index> a;
    a.Append(1);
    // The non-const access would grow the array to one item more than Index can count, so it is
    // refused before storage is requested.
    EXPECT_EQ(ThrownMessage([&] { a[maxIndex] = 2; }), "ResizableArray<T>::operator[], i exceeds the largest number of items");
    EXPECT_EQ(a.NumberOfItems(), 1);
    EXPECT_EQ(a[0], 1);
}

TEST(RangeGuards, MatrixBlocksAndViewsRefuseOffsetsBeyondTheIndexRange)
{
    Matrix m(3, 3);
    m.SetAll(0.);
    // The block holds ones and the matrix zeros, so a single entry written by a refused call would
    // be found by the loop after the cases.
    const Matrix block(2, 2, {1., 1., 1., 1.});
    const ResizableArray<Index> rows({0, 1}), columns({0, 1});
    struct Case { const char* what; std::function<void()> f; const char* message; };
    // In the case with a list entry plus offset, the first entry gives the valid row 0 + 1 and the
    // second one overflows. As the matrix must stay zero, the lists have to be checked completely
    // before anything is added.
    const std::vector<Case> cases = {
        {"SetSubmatrix row", [&] { m.SetSubmatrix(block, maxIndex, 0); }, "Matrix::SetSubmatrix size mismatch"},
        {"SetSubmatrix column", [&] { m.SetSubmatrix(block, 0, maxIndex - 1); }, "Matrix::SetSubmatrix size mismatch"},
        {"AddSubmatrix", [&] { m.AddSubmatrix(block, maxIndex, maxIndex); }, "Matrix::AddSubmatrix size mismatch"},
        {"AddSubmatrixTransposed", [&] { m.AddSubmatrixTransposed(block, 1, maxIndex); }, "Matrix::AddSubmatrixTransposed size mismatch"},
        {"AddSubmatrix through lists", [&] { m.AddSubmatrix(block, 1., rows, columns, maxIndex, 0); }, "Matrix::AddSubmatrix(2) size mismatch"},
        {"list entry plus offset", [&] { m.AddSubmatrixTransposed(block, 1., ResizableArray<Index>({0, maxIndex}), columns, 1, 0); },
         "Matrix::AddSubmatrixTransposed(2): row index outside of matrix"},
        {"LinkedDataMatrix", [&] { LinkedDataMatrix view(m, 1, maxIndex); }, "LinkedDataMatrix::LinkedDataMatrix(MatrixBase<T>, Index, Index): invalid parameters"},
    };
    for (const Case& c : cases) { EXPECT_EQ(ThrownMessage(c.f), c.message) << c.what; }
    for (const Real& x : m) { EXPECT_EQ(x, 0.); }

    // the dense system matrix takes blocks past its size entry by entry: each entry is still checked
    GeneralMatrixTOBdense dense;
    // Size first, then zeroing: the matrix needs its entries before they can be cleared, and the
    // final loop relies on the zeros.
    dense.SetNumberOfRowsAndColumns(3, 3);
    dense.SetAllZero();
    EXPECT_EQ(ThrownMessage([&] { dense.AddSubmatrix(block, 1., rows, columns, maxIndex, 0); }),
              "Matrix::operator()(Index, Index): request of invalid row");
    for (const Real& x : dense.GetMatrixTOBdense()) { EXPECT_EQ(x, 0.); }

    // The sparse matrix stores its entries differently and has its own text. The test looks just
    // for the name of the function and the refused index in it, so the rest of the wording may
    // change.
    GeneralMatrixEigenSparse sparse;
    sparse.SetNumberOfRowsAndColumns(3, 3);
    sparse.SetAllZero();
    const std::string refused = ThrownMessage([&] { sparse.AddDiagonalMatrix(1., maxIndex, 1, 1); });
    EXPECT_NE(refused.find("AddDiagonalMatrix(...)"), std::string::npos) << refused;
    EXPECT_NE(refused.find(std::to_string(maxIndex)), std::string::npos) << refused;
}
