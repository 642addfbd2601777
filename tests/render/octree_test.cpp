// The radiosity sample cache: cell ids, insertion and growth of the tree,
// traversal near a point, and the cache file written and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "render/octree.h"
#include "render/radiosit.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrms.h"
#include "support/test_support.h"

namespace {

// Collects the texts of the warnings, possible errors and debug lines sent
// while it lives.
class Message_Capture {
public:
    // Warning level and language version are overwritten for the capture's lifetime, and the
    // destructor puts back the values saved here, so captures have to end in reverse order of
    // their creation.
    Message_Capture() {
        saved_level_ = Current_Options.Warning_Level;
        saved_version_ = Current_Options.Language_Version;
        Current_Options.Warning_Level = 10;
        Current_Options.Language_Version = 361;
        // A context that is already open is used as it is. Only the ones opened here are
        // remembered, so the destructor closes just those. This has to come before the receivers
        // are installed, because they are attached to Output_Context.
        for (VYRMSContext** context : {&Render_Context, &Output_Context})
            if (*context == nullptr) {
                VYRMS_Open_Context(context);
                opened_.push_back(context);
            }
        for (VYRMSType kind : Kinds) VYRMS_Install_Receiver(Output_Context, Record, VYRMS_Code("Outp"), kind, this);
    }
    // The receivers go first, while Output_Context is still open, since the loop after it may
    // close that very context. Setting the closed pointer to null lets a later capture see that it
    // must open the context again.
    ~Message_Capture() {
        for (VYRMSType kind : Kinds) VYRMS_Remove_Receiver(Output_Context, VYRMS_Code("Outp"), kind);
        for (VYRMSContext** context : opened_) {
            VYRMS_Close_Context(*context);
            *context = nullptr;
        }
        Current_Options.Warning_Level = saved_level_;
        Current_Options.Language_Version = saved_version_;
    }
    // The receivers were given the address of this object, so a copy would share one registration
    // and its destructor would remove it a second time.
    Message_Capture(const Message_Capture&) = delete;
    Message_Capture& operator=(const Message_Capture&) = delete;
    // Debug text still in the buffer is flushed into messages first, then messages are processed
    // until the call stops returning 1. The text is never cleared, so a second call gives the
    // earlier messages again with the new ones added.
    std::string Text() {
        Flush_Debug_Buffer();
        while (VYRMS_Process_Messages(Output_Context) == 1) {
        }
        return text_;
    }

private:
    static constexpr VYRMSType Kinds[3] = {VYRMS_Code("Warn"), VYRMS_Code("ErrW"), VYRMS_Code("Dbug")};
    // Runs once for each message of the three kinds, with the capture itself as data. A message
    // whose text can't be read adds nothing; the others end with "|", which keeps neighbouring
    // texts apart.
    static int32_t Record(VYRMSObject* message, VYRMSObject*, int32_t, void* data) {
        char text[1024];
        int32_t size = sizeof text;
        if (VYRMSObject_GetString(message, VYRMS_Code("ETxt"), text, &size) == 0)
            static_cast<Message_Capture*>(data)->text_ += std::string(text) + "|";
        return 0;
    }
    int saved_level_;
    int saved_version_;
    std::vector<VYRMSContext**> opened_;
    std::string text_;
};

// The memset leaves whatever is not set below at zero, the gradients included. The three colours
// differ and are exact in binary, so swapped channels show up and the saved text has no rounding.
// The tests pass each block to Octree_Insert and don't free it themselves.
Octree_Block* New_Block(const Vector& point, const Vector& normal, int level, float harmonic = 0.5f) {
    auto* block = static_cast<Octree_Block*>(VYR_MALLOC(sizeof(Octree_Block), "octree block"));
    std::memset(block, 0, sizeof *block);
    block->Point = point;
    block->Normal = normal;
    block->To_Nearest_Surface = normal;
    block->Illuminance = RGB_Colour{0.25f, 0.5f, 0.75f};
    block->Harmonic_Mean_Distance = harmonic;
    block->Nearest_Distance = harmonic;
    block->Bounce_Depth = static_cast<int16_t>(level);
    return block;
}

void Expect_Id(const Octree_Id& id, int x, int y, int z, int size) {
    EXPECT_EQ(id.x, x);
    EXPECT_EQ(id.y, y);
    EXPECT_EQ(id.z, z);
    EXPECT_EQ(id.Size, size);
}

// Returning 1 keeps the traversal going. The caller passes an int that it has set to 0.
int Count_Block(Octree_Block*, void* info) {
    ++*static_cast<int*>(info);
    return 1;
}

class Cache_Test : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Current_Options.Radiosity_Settings;
        Current_Options.Radiosity_Settings.Set_Error_Bound = 1.8;
        Current_Options.Radiosity_Settings.Brightness = 1.0;
        Current_Options.Radiosity_Settings.Pretrace_Complete = 0;
    }
    void TearDown() override {
        // Radiosity_Cache is a global, so samples left in it would be counted by the next test.
        Octree_Free(Radiosity_Cache);
        Current_Options.Radiosity_Settings = saved_;
    }
    // Loads the text as a cache file; the messages it gave.
    std::string Load(const std::string& text) {
        // The text goes through a real file. The capture begins only after the stream is open, so
        // the returned text is what the loading itself sent. Octree_Load has to return true even
        // for a file that yields no sample.
        dir_.write("scene.rca", text);
        std::unique_ptr<vyr_base::IStream> stream(vyr_base::New_IStream(dir_.file("scene.rca").c_str(), 17));
        Message_Capture messages;
        EXPECT_TRUE(Octree_Load(stream.get()));
        return messages.Text();
    }
    std::string Save() {
        {
            // The inner block destroys the stream before the file is read back; without it, output
            // still held by the stream could be absent from the text.
            std::unique_ptr<vyr_base::OStream> stream(
                vyr_base::New_OStream(dir_.file("saved.rca").c_str(), 17, false));
            EXPECT_TRUE(Octree_Save(Radiosity_Cache, stream.get()));
        }
        return dir_.read("saved.rca");
    }
    vyr_base::DefaultPlatformBase platform_;
    vyr_test::TempDir dir_;
    Radiosity_Settings_Rec saved_;
};

TEST(Octree_Cells, IndexParentAndRegion) {
    Expect_Id(Octree_Index(Vector{0, 0, 0}, 0.5), 10000000, 10000000, 10000000, 127);
    // A reach of zero must not lead to an ever smaller cell: it gets side 1, the same as radius
    // 0.5 at the origin.
    const Octree_Id zero = Octree_Index(Vector{3.25, -7.5, 0.0}, 0.0);
    EXPECT_EQ(zero.Size, 127);
    EXPECT_DOUBLE_EQ(Octree_Cell_Side(zero.Size), 1.0);

    // Each id is halved for the parent: 5 gives 2, 4 gives 2 and 0 stays 0, while Size goes up by
    // one. Only x is odd here, so the expected slot 4 is the weight of x's low bit.
    const Octree_Id child{5, 4, 0, 120};
    Expect_Id(Octree_Parent_Id(child), 2, 2, 0, 121);
    EXPECT_EQ(Octree_Slot(child), 4);
    // Below 0 the parent divides with floor.
    Expect_Id(Octree_Parent_Id(Octree_Id{-1, -2, -3, 127}), -1, -1, -2, 128);

    // The widened region of cell 10000000 at side 1 is [-0.5, 1.5).
    const Octree_Id cell{10000000, 10000000, 10000000, 127};
    EXPECT_TRUE(Octree_Node_Near(Vector{-0.5, 0, 1.4999}, cell));
    // This point is outside on x alone and the next one on y alone, so one axis out of range has
    // to be enough to refuse the cell.
    EXPECT_FALSE(Octree_Node_Near(Vector{-0.5000001, 0, 0}, cell));
    EXPECT_FALSE(Octree_Node_Near(Vector{0, 1.5, 0}, cell));
}

TEST(Octree_Cells, EveryCellHoldsTheWholeReach) {
    // Brute force over scattered samples: the chosen cell's widened region
    // holds both corners, and its side is within a small factor of the reach
    // (or of the smallest side the id range allows so far from the origin).
    unsigned seed = 12345;
    // The seed is fixed and unsigned arithmetic wraps, so each run sees the same samples. Sixteen
    // bits divided by 65536 give a value from 0 up to, but not including, 1.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) & 0xFFFF) / 65536.0;
    };
    for (int i = 0; i < 2000; i++) {
        // The braces evaluate the three calls from left to right, which keeps the sequence the
        // same everywhere. x spreads over about 1000 either way, y over 10 and z over 0.1, so ids
        // far from and close to the origin are mixed.
        const Vector p{(next() - 0.5) * 2000.0, (next() - 0.5) * 20.0, (next() - 0.5) * 0.2};
        // The exponent runs from -4 to 2, so radii from 0.0001 to nearly 100 come up equally often
        // per power of ten.
        const double radius = std::pow(10.0, next() * 6.0 - 4.0);
        const Octree_Id id = Octree_Index(p, radius);
        const Vector r{radius, radius, radius};
        // Two opposite corners are enough, because the region is a box along the axes and then
        // holds everything between them.
        ASSERT_TRUE(Octree_Node_Near(VSub(p, r), id) && Octree_Node_Near(VAdd(p, r), id)) << i;
        // For radius 0.5 the side must lie between 0.5 and 4. Below radius 0.0025 the upper limit
        // stays at 0.02, since 8 times the radius would ask for less than that.
        EXPECT_GE(Octree_Cell_Side(id.Size), static_cast<float>(2.0 * radius) * 0.5) << i;
        EXPECT_LE(Octree_Cell_Side(id.Size), std::fmax(8.0 * radius, 0.02)) << i;
    }
}

TEST_F(Cache_Test, FarSampleGrowsTheRootAndOldRootKeepsItsBlocks) {
    Octree_Block* first = New_Block(Vector{0, 0, 0}, Vector{0, 0, 1}, 1);
    const Octree_Id first_id = Octree_Index(first->Point, 0.5);
    Octree_Insert(Radiosity_Cache, first, first_id);
    Octree_Node* old_root = Radiosity_Cache;
    // The first tree has the side 1 cell at the origin as its root. This point is far outside that
    // cell, so the root must grow to cover both samples.
    Octree_Block* far = New_Block(Vector{100, -40, 7}, Vector{0, 0, 1}, 1);
    Octree_Insert(Radiosity_Cache, far, Octree_Index(far->Point, 0.5));

    ASSERT_NE(Radiosity_Cache, old_root);
    EXPECT_GT(Radiosity_Cache->Id.Size, first_id.Size);
    // Growth has to put new nodes above the old root and leave that node as it was: same address,
    // same id, same block list.
    EXPECT_EQ(old_root->Values, first);
    Expect_Id(old_root->Id, first_id.x, first_id.y, first_id.z, first_id.Size);
    // The new root is an ancestor of both cells.
    for (Octree_Id id : {first_id, Octree_Index(far->Point, 0.5)}) {
        while (id.Size < Radiosity_Cache->Id.Size) id = Octree_Parent_Id(id);
        // Each id has been lifted by parent steps to the root's size, so its position must now
        // equal the root's. An id that started out larger skips the loop and fails on Size.
        Expect_Id(id, Radiosity_Cache->Id.x, Radiosity_Cache->Id.y, Radiosity_Cache->Id.z, Radiosity_Cache->Id.Size);
    }
    int count = 0;
    EXPECT_TRUE(Octree_Traverse_All(Radiosity_Cache, Count_Block, &count));
    EXPECT_EQ(count, 2);
}

TEST_F(Cache_Test, TraversalNearAPointFindsExactlyTheCoveringSamples) {
    // Against brute force: a sample is visited when its cell's widened region
    // (or one of the cells up to the root) holds the point; every sample
    // whose reach holds the point must be among them.
    unsigned seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) & 0xFFFF) / 65536.0;
    };
    struct Entry {
        Vector point;
        double radius;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < 300; i++) {
        const Vector p{next() * 50.0 - 25.0, next() * 50.0 - 25.0, next() * 50.0 - 25.0};
        const double radius = 0.1 + next() * 4.0;
        entries.push_back({p, radius});
        // Even entries get level 1 and odd ones level 2. The radius is also stored as the harmonic
        // mean distance, from which the visitor reads it back.
        Octree_Insert(Radiosity_Cache, New_Block(p, Vector{0, 0, 1}, 1 + i % 2, static_cast<float>(radius)),
                      Octree_Index(p, radius));
    }
    struct Visit {
        Vector query;
        int level;
        int missing;
        int visited;
    };
    for (int q = 0; q < 200; q++) {
        Visit visit{Vector{next() * 50.0 - 25.0, next() * 50.0 - 25.0, next() * 50.0 - 25.0}, 1, 0, 0};
        // Without captures the lambda can be passed as a plain function, so its state travels
        // through info. Visiting a sample that doesn't cover the point is allowed and leaves
        // missing alone; a sample of another level is an error.
        auto note = [](Octree_Block* block, void* info) {
            auto* v = static_cast<Visit*>(info);
            EXPECT_EQ(block->Bounce_Depth, v->level);
            v->visited++;
            const Vector d = VSub(v->query, block->Point);
            const double r = block->Harmonic_Mean_Distance;
            if (std::fabs(d.x) <= r && std::fabs(d.y) <= r && std::fabs(d.z) <= r) v->missing--;
            return 1;
        };
        // The step of 2 takes just the level 1 entries. Each one covering the point adds one to
        // missing, and the visitor takes one off, so a result above 0 means a sample was passed
        // over and below 0 that one was visited twice.
        for (size_t i = 0; i < entries.size(); i += 2) {
            const Vector d = VSub(visit.query, entries[i].point);
            // The block holds the radius as a float. Comparing with the same rounded value keeps
            // this count and the visitor in agreement for points right at the edge.
            const double r = static_cast<float>(entries[i].radius);
            if (std::fabs(d.x) <= r && std::fabs(d.y) <= r && std::fabs(d.z) <= r) visit.missing++;
        }
        EXPECT_TRUE(Octree_Traverse_Near(Radiosity_Cache, visit.query, 1, note, &visit));
        EXPECT_EQ(visit.missing, 0) << q;
    }
    // A visitor returning 0 stops the traversal.
    Visit stop{Vector{0, 0, 0}, 2, 0, 0};
    EXPECT_FALSE(Octree_Traverse_All(Radiosity_Cache, [](Octree_Block*, void*) { return 0; }, &stop));
}

TEST_F(Cache_Test, SampleLineRoundTrip) {
    Octree_Block* block = New_Block(Vector{1.5, -2, 0.125}, Vector{0, 0, 1}, 1, 0.75f);
    block->To_Nearest_Surface = VNormalize(Vector{-1, 0, 1});
    block->Nearest_Distance = 0.25f;
    Octree_Insert(Radiosity_Cache, block, Octree_Index(block->Point, 0.75 * 1.8));
    const std::string text = Save();
    // The columns are C with the bounce depth, the point, the normal, three colours with four
    // decimals, the harmonic mean distance, the nearest distance and the direction to the nearest
    // surface. The distances 0.75 and 0.25 differ, so an exchange of the two would be noticed.
    EXPECT_EQ(text, "C1\t1.5\t-2\t0.125\t7f7ffe\t0.2500\t0.5000\t0.7500\t0.75\t0.25\t257fd9\n");
    Octree_Free(Radiosity_Cache);

    EXPECT_NE(Load(text).find("Reloaded 1 values from radiosity cache file."), std::string::npos);
    ASSERT_NE(Radiosity_Cache, nullptr);
    int count = 0;
    Octree_Traverse_All(Radiosity_Cache, Count_Block, &count);
    ASSERT_EQ(count, 1);
    Octree_Node* node = Radiosity_Cache;
    // The range loop keeps going over the kids of the node it started with, even after node
    // changes, and so moves down one level per round. It ends only because the count above proved
    // that there is a sample to reach.
    while (node->Values == nullptr)
        for (Octree_Node* child : node->Kids)
            if (child) node = child;
    const Octree_Block* loaded = node->Values;
    EXPECT_NEAR(loaded->Normal.x, 0.0, 1e-12);
    EXPECT_NEAR(loaded->Normal.y, 0.0, 1e-12);
    EXPECT_NEAR(loaded->Normal.z, 1.0, 1e-12);
    // The direction passes through six hex digits, so it comes back only roughly, hence the wide
    // tolerance.
    EXPECT_NEAR(loaded->To_Nearest_Surface.x, -std::sqrt(0.5), 0.01);
    EXPECT_FLOAT_EQ(loaded->Illuminance.Blue, 0.75f);
    EXPECT_FLOAT_EQ(loaded->Harmonic_Mean_Distance, 0.75f);
    EXPECT_EQ(loaded->Bounce_Depth, 1);
    // The saved line has no column for the gradients, so a loaded block must have them set to
    // zero.
    for (float g : loaded->Gradients) EXPECT_EQ(g, 0.0f);
}

TEST_F(Cache_Test, SavingDeeperSamplesOnlyWritesNothing) {
    // Only samples of bounce depth 1 belong in the file. Saving a tree with nothing but level 2
    // still succeeds, and Save checks that too.
    Octree_Insert(Radiosity_Cache, New_Block(Vector{0, 0, 0}, Vector{0, 0, 1}, 2), Octree_Index(Vector{0, 0, 0}, 1));
    EXPECT_EQ(Save(), "");
    Message_Capture messages;
    EXPECT_FALSE(Octree_Save(Radiosity_Cache, nullptr));
    EXPECT_NE(messages.Text().find("Bad radiosity cache file handle"), std::string::npos);
}

TEST_F(Cache_Test, LoadingLinesOfEveryKind) {
    struct Case {
        const char* text;
        int samples;
        double brightness;
        int pretrace_complete;
        const char* message;
    };
    const std::string long_line =
        "C1\t-0.000123457\t-0.000123457\t-0.000123457\t7f7ffe\t0.1234\t0.1234\t0.1234\t0.000123457\t"
        "0.000123457\t7f7ffe";
    // Pins the length of the sample line at 100 characters before its line end, so an edit to the
    // numbers can't quietly turn this into an ordinary short line.
    ASSERT_EQ(long_line.size(), 100u);
    // Must outlive the table below, which keeps only the pointer from c_str().
    const std::string long_text = long_line + "\n";
    // The first entry shows B and P taking effect without any sample. In the last one, seven C
    // lines each have one bad number and just the eighth counts.
    const Case cases[] = {
        {"B1.5\nP\n", 0, 1.5, 1, "Unable to read any values from the radiosity cache file."},
        // Ten fields: skipped and not counted.
        {"C1\t0\t0\t0\t7f7ffe\t1\t1\t1\t0.5\t0.5\nC1\t0\t0\t0\t7f7ffe\t1\t1\t1\t0.5\t0.5\t7f7ffe\n", 1, 1.0, 0,
         "Reloaded 1 values from radiosity cache file."},
        // A last line without its line end is not taken; other kinds are ignored.
        {"X\nC1\t0\t0\t0\t7f7ffe\t1\t1\t1\t0.5\t0.5\t7f7ffe\nP", 1, 1.0, 0,
         "Reloaded 1 values from radiosity cache file."},
        {long_text.c_str(), 1, 1.0, 0, "Reloaded 1 values from radiosity cache file."},
        // Numbers no sample has (a scene can write such a file): skipped,
        // and a brightness that is no number is not taken.
        {"Bnan\nC1\tnan\t0\t0\t7f7ffe\t1\t1\t1\t0.5\t0.5\t7f7ffe\n"
         "C1\t0\tinf\t0\t7f7ffe\t1\t1\t1\t0.5\t0.5\t7f7ffe\n"
         "C1\t0\t0\t1e300\t7f7ffe\t1\t1\t1\t0.5\t0.5\t7f7ffe\n"
         "C1\t0\t0\t0\t7f7ffe\t1\t1\t1\tinf\t0.5\t7f7ffe\n"
         "C1\t0\t0\t0\t7f7ffe\t1\t1\t1\t1e300\t0.5\t7f7ffe\n"
         "C1\t0\t0\t0\t7f7ffe\tnan\t1\t1\t0.5\t0.5\t7f7ffe\n"
         "C1\t0\t0\t0\t7f7ffe\t1\t1\t1\t0.5\t-inf\t7f7ffe\n"
         "C1\t0\t0\t0\t7f7ffe\t1\t1\t1\t0.5\t0.5\t7f7ffe\n",
         1, 1.0, 0, "Reloaded 1 values from radiosity cache file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Current_Options.Radiosity_Settings.Brightness = 1.0;
        Current_Options.Radiosity_Settings.Pretrace_Complete = 0;
        // Starts from a value other than 0, so the check after loading proves a reset.
        Radiosity_Gather_Count = 3;
        EXPECT_NE(Load(c.text).find(c.message), std::string::npos);
        EXPECT_EQ(Radiosity_Gather_Count, 0);
        int count = 0;
        Octree_Traverse_All(Radiosity_Cache, Count_Block, &count);
        EXPECT_EQ(count, c.samples);
        EXPECT_DOUBLE_EQ(Current_Options.Radiosity_Settings.Brightness, c.brightness);
        EXPECT_EQ(Current_Options.Radiosity_Settings.Pretrace_Complete, c.pretrace_complete);
        if (c.samples == 1 && Radiosity_Cache) {
            Octree_Node* node = Radiosity_Cache;
            while (node->Values == nullptr)
                for (Octree_Node* child : node->Kids)
                    if (child) node = child;
            EXPECT_NEAR(node->Values->To_Nearest_Surface.z, 1.0, 1e-12);
        }
        // The next case counts the whole tree, so this case's sample must be gone.
        Octree_Free(Radiosity_Cache);
    }
    EXPECT_FALSE(Octree_Load(nullptr));
}

}  // namespace
