// Layout, tree operations and actors of GUI elements; none of it draws, so
// no GL context is needed.
#include "gui/GUIElement.h"
#include "gui/GUILoader.h"

#include "render/Material.h"
#include "render/MaterialDefinition.h"

#include "foundation/ProfilerLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds a detached element. The anchors are added in the order given, which matters because
// layout and the tests that read them back by index both depend on it. The actor may be left null:
// the element then still has one, a DefaultGUIActor, as the registry test below checks.
std::unique_ptr<GUIElement> MakeElement(const std::string& name, std::vector<LayoutAnchor> anchors = {},
                                        std::unique_ptr<GUIActor> actor = nullptr)
{
    auto element = std::make_unique<GUIElement>();
    element->SetNameAndActor(name, std::move(actor));
    for (const LayoutAnchor& anchor : anchors)
        element->AddLayoutAnchor(anchor.type, anchor.unit, anchor.value);
    return element;
}

// A root filling the viewport with one child laid out in it.
struct Tree {
    // Owns the whole tree, so the child pointer below is valid only while this root lives and
    // still holds the child.
    std::unique_ptr<GUIElement> root;
    GUIElement* child = nullptr;
};

// Pairs the element under test with a root that is pinned to all four edges at distance 0, so the
// child's parent rectangle equals the viewport and expected values can be worked out from the
// viewport alone.
Tree MakeTree(std::vector<LayoutAnchor> childAnchors, std::unique_ptr<GUIActor> actor = nullptr)
{
    Tree tree;
    tree.root = MakeElement("root", {{kAnchorLeft, kUnitAbs, 0}, {kAnchorRight, kUnitAbs, 0}, {kAnchorTop, kUnitAbs, 0},
                                     {kAnchorBottom, kUnitAbs, 0}});
    auto child = MakeElement("child", std::move(childAnchors), std::move(actor));
    // The raw pointer has to be taken before the move into AddChild, which leaves the local
    // unique_ptr empty.
    tree.child = child.get();
    tree.root->AddChild(std::move(child));
    return tree;
}

// The height is always 2 units, so 1000 pixels give 0.002 units per pixel, and aspect 1 makes the
// width the same. The points per pixel keep their defaults unless a test sets them.
GUIViewport SquareViewport()
{
    GUIViewport viewport;
    viewport.aspect = 1.0f;
    viewport.width = 1000;
    viewport.height = 1000;
    return viewport;
}

// Compares edge by edge with a small tolerance for float rounding. The y axis points up, so top is
// the larger value in a rectangle of positive height.
void ExpectRect(const LayoutRect& rect, float left, float top, float right, float bottom, const std::string& what)
{
    EXPECT_NEAR(rect.left, left, 1e-5f) << what;
    EXPECT_NEAR(rect.top, top, 1e-5f) << what;
    EXPECT_NEAR(rect.right, right, 1e-5f) << what;
    EXPECT_NEAR(rect.bottom, bottom, 1e-5f) << what;
}

// One row of the layout table. The two viewport values come last and have defaults, so that a row
// names them only when it depends on them.
struct LayoutCase {
    const char* name;
    std::vector<LayoutAnchor> anchors;
    LayoutRect expected;
    float aspect = 1.0f;         // of the viewport, whose height is 2 units and 1000 pixels
    float pointsPerPixel = 1.0f; // both axes
};

} // namespace

// The parent is the whole viewport: x and y from -1 to 1 unless the aspect
// says otherwise.
TEST(GUILayout, AnchorsGiveTheRectangle)
{
    // Distances run inwards from the named edge. For "right with width" the right edge is 1 - 0.25
    // = 0.75 and the left 0.75 - 0.5 = 0.25. The c anchors place the centre instead: cright 25 rel
    // is 1 - 0.25 * 2 = 0.5, so a width of 0.4 spans 0.3 to 0.7. constAspect is width over height,
    // and its three rows use different units to show that the unit has no effect. An axis that
    // gets no size and no edge collapses to 0.
    const LayoutCase cases[] = {
        {"no anchors: zero size at the origin", {}, {0, 0, 0, 0}},
        {"left and right 10 rel: 1.6 wide, centred",
         {{kAnchorLeft, kUnitRel, 10}, {kAnchorRight, kUnitRel, 10}},
         {-0.8f, 0, 0.8f, 0}},
        {"a single width hangs from the left edge", {{kAnchorWidth, kUnitAbs, 0.5f}}, {-1, 0, -0.5f, 0}},
        {"a single height hangs from the top edge", {{kAnchorHeight, kUnitAbs, 0.5f}}, {0, 1, 0, 0.5f}},
        {"width after left and right changes nothing",
         {{kAnchorLeft, kUnitRel, 10}, {kAnchorRight, kUnitRel, 10}, {kAnchorWidth, kUnitAbs, 0.5f}},
         {-0.8f, 0, 0.8f, 0}},
        {"a second left replaces the first",
         {{kAnchorLeft, kUnitAbs, 0.1f}, {kAnchorLeft, kUnitAbs, 0.3f}, {kAnchorWidth, kUnitAbs, 0.2f}},
         {-0.7f, 0, -0.5f, 0}},
        {"right with width", {{kAnchorRight, kUnitAbs, 0.25f}, {kAnchorWidth, kUnitAbs, 0.5f}}, {0.25f, 0, 0.75f, 0}},
        {"bottom with height",
         {{kAnchorBottom, kUnitAbs, 0.5f}, {kAnchorHeight, kUnitAbs, 0.25f}},
         {0, -0.25f, 0, -0.5f}},
        {"constAspect 2 with top, height and left",
         {{kAnchorTop, kUnitAbs, 0}, {kAnchorHeight, kUnitAbs, 0.5f}, {kAnchorLeft, kUnitAbs, 0.2f},
          {kAnchorConstAspect, kUnitPt, 2}},
         {-0.8f, 1, 0.2f, 0.5f}},
        {"constAspect 2 without horizontal edges starts at x = 0",
         {{kAnchorTop, kUnitAbs, 0}, {kAnchorHeight, kUnitAbs, 0.5f}, {kAnchorConstAspect, kUnitRel, 2}},
         {0, 1, 1, 0.5f}},
        {"constAspect gives the height from the width below a top edge",
         {{kAnchorTop, kUnitAbs, 0.5f}, {kAnchorWidth, kUnitAbs, 1}, {kAnchorConstAspect, kUnitAbs, 4}},
         {-1, 0.5f, 0, 0.25f}},
        {"cleft 50 rel centres horizontally",
         {{kAnchorWidth, kUnitAbs, 0.4f}, {kAnchorCLeft, kUnitRel, 50}},
         {-0.2f, 0, 0.2f, 0}},
        {"cright", {{kAnchorWidth, kUnitAbs, 0.4f}, {kAnchorCRight, kUnitRel, 25}}, {0.3f, 0, 0.7f, 0}},
        {"ctop", {{kAnchorHeight, kUnitAbs, 0.2f}, {kAnchorCTop, kUnitAbs, 0.5f}}, {0, 0.6f, 0, 0.4f}},
        {"cbottom", {{kAnchorHeight, kUnitAbs, 0.5f}, {kAnchorCBottom, kUnitAbs, 0.25f}}, {0, -0.5f, 0, -1}},
        {"rel is of the parent's width for x and its height for y",
         {{kAnchorLeft, kUnitRel, 25}, {kAnchorTop, kUnitRel, 25}, {kAnchorWidth, kUnitRel, 10},
          {kAnchorHeight, kUnitRel, 10}},
         {-1, 0.5f, -0.6f, 0.3f},
         2.0f},
        {"72 pt at 72/144 points per pixel and 1000 pixels for 2 units is 0.288",
         {{kAnchorLeft, kUnitPt, 72}, {kAnchorWidth, kUnitPt, 72}},
         {-1 + 0.288f, 0, -1 + 0.576f, 0},
         1.0f,
         0.5f},
        {"anchors of no type are ignored",
         {{kAnchorNone, kUnitAbs, 5}, {42, kUnitAbs, 5}, {kAnchorWidth, kUnitAbs, 0.5f}},
         {-1, 0, -0.5f, 0}},
    };
    for (const LayoutCase& c : cases) {
        // A fresh tree for each row keeps anchors and rectangles of one case out of the next.
        Tree tree = MakeTree(c.anchors);
        GUIViewport viewport = SquareViewport();
        viewport.aspect = c.aspect;
        // The pixel width follows the aspect so that a pixel stays square: 2 * aspect units over
        // 1000 * aspect pixels is 0.002, the same as vertically.
        viewport.width = static_cast<int>(1000 * c.aspect);
        viewport.pointsPerPixelX = viewport.pointsPerPixelY = c.pointsPerPixel;
        tree.root->Update(viewport, 0.0f, true);
        // In the points row, 72 points at 0.5 points per pixel are 144 pixels, and 144 * 0.002 =
        // 0.288 units.
        ExpectRect(tree.child->GetRect(), c.expected.left, c.expected.top, c.expected.right, c.expected.bottom,
                   c.name);
    }
}

// Follows one Update from the root through two levels, then checks what changes when a root
// becomes a child and when a clip rectangle is set by hand.
TEST(GUILayout, RootTakesTheViewportAndHandsItsRectangleAndClipDown)
{
    // With aspect 1.5 the parent is 3 units wide, so 50 rel puts the left edge at -1.5 + 1.5 = 0
    // and the width takes the right edge to 0.5. Vertically the top is 1 - 0.5 = 0.5 and the
    // bottom 0.
    Tree tree = MakeTree({{kAnchorLeft, kUnitRel, 50}, {kAnchorWidth, kUnitAbs, 0.5f}, {kAnchorTop, kUnitAbs, 0.5f},
                          {kAnchorHeight, kUnitAbs, 0.5f}});
    auto grandchild = MakeElement("grandchild", {{kAnchorLeft, kUnitAbs, 0.1f}, {kAnchorRight, kUnitAbs, 0.1f},
                                                 {kAnchorTop, kUnitAbs, 0.1f}, {kAnchorBottom, kUnitAbs, 0.1f}});
    GUIElement* inner = grandchild.get();
    tree.child->AddChild(std::move(grandchild));
    GUIViewport viewport = SquareViewport();
    viewport.aspect = 1.5f;
    viewport.width = 1500;
    // Different values for x and y, so that swapped axes would show in the check of
    // GetPointsPerPixel.
    viewport.pointsPerPixelX = 0.5f;
    viewport.pointsPerPixelY = 0.25f;
    tree.root->Update(viewport, 0.25f, true);

    ExpectRect(tree.root->GetRect(), -1.5f, 1, 1.5f, -1, "root");
    ExpectRect(tree.root->GetClipRect(), -1.5f, 1, 1.5f, -1, "root clip");
    ExpectRect(tree.child->GetRect(), 0, 0.5f, 0.5f, 0, "child");
    ExpectRect(inner->GetParentRect(), 0, 0.5f, 0.5f, 0, "grandchild's parent rectangle");
    ExpectRect(inner->GetRect(), 0.1f, 0.4f, 0.4f, 0.1f, "grandchild");
    // The clip rectangle is the root's, copied down rather than intersected.
    ExpectRect(inner->GetClipRect(), -1.5f, 1, 1.5f, -1, "grandchild clip");
    // Bottom-left corner from the viewport's top-left corner, y down.
    EXPECT_NEAR(tree.child->GetTextCorner().x, 1.5f, 1e-6f);
    // The child's bottom edge is at y = 0 and the viewport's top at y = 1, which makes the corner
    // 1 unit down.
    EXPECT_NEAR(tree.child->GetTextCorner().y, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(tree.child->GetUnitsPerPixel().x, 3.0f / 1500);
    EXPECT_FLOAT_EQ(tree.child->GetUnitsPerPixel().y, 2.0f / 1000);
    EXPECT_EQ(tree.child->GetPointsPerPixel(), glm::vec2(0.5f, 0.25f));
    // Element time is the sum of the deltas passed to Update, handed down to every level: 0.25
    // here, then 0.25 + 0.5 = 0.75 after the next call.
    EXPECT_FLOAT_EQ(inner->GetTime(), 0.25f);
    tree.root->Update(viewport, 0.5f, true);
    EXPECT_FLOAT_EQ(inner->GetTime(), 0.75f);
    EXPECT_FLOAT_EQ(inner->GetRenderProxy().m_time, 0.75f) << "the proxy gets the time for u_time";

    // A former root added to a parent lays out in the parent's rectangle.
    auto former = MakeElement("former", {{kAnchorLeft, kUnitAbs, 0}, {kAnchorRight, kUnitAbs, 0},
                                         {kAnchorTop, kUnitAbs, 0}, {kAnchorBottom, kUnitAbs, 0}});
    // Updated on its own first, so that it really has the viewport's rectangle before it is given
    // a parent.
    former->Update(viewport, 0.0f, true);
    ExpectRect(former->GetRect(), -1.5f, 1, 1.5f, -1, "a root fills the viewport");
    GUIElement* formerRoot = former.get();
    tree.child->AddChild(std::move(former));
    EXPECT_FALSE(formerRoot->IsRoot());
    // AddChild changes the root state at once, but the rectangle is only recomputed by an Update.
    // The zero delta leaves the element times alone.
    tree.root->Update(viewport, 0.0f, true);
    ExpectRect(formerRoot->GetRect(), 0, 0.5f, 0.5f, 0, "no longer a root");

    // SetClipRect reaches the whole subtree.
    tree.child->SetClipRect({-0.25f, 0.25f}, {0.25f, -0.25f});
    // No Update runs in between, so the new values must have been written into the descendants by
    // SetClipRect itself.
    ExpectRect(inner->GetClipRect(), -0.25f, 0.25f, 0.25f, -0.25f, "clip set on the subtree");
}

// The root and a grandchild share the name "same", which tells a search that includes the starting
// element from one that begins below it.
TEST(GUITree, FindRemoveAndWalk)
{
    auto root = MakeElement("same");
    auto a = MakeElement("a");
    auto b = MakeElement("b");
    auto deep = MakeElement("same");
    GUIElement* deepPointer = deep.get();
    GUIElement* bPointer = b.get();
    a->AddChild(std::move(deep));
    a->AddChild(MakeElement("deepSibling"));
    root->AddChild(std::move(a));
    root->AddChild(std::move(b));

    EXPECT_EQ(root->FindElement("same"), root.get()) << "the element itself comes first";
    EXPECT_EQ(root->FindElement("b"), bPointer);
    EXPECT_EQ(root->FindElement("Same"), nullptr) << "names compare case-sensitively";

    // RemoveElement searches below the element only, and hands over the
    // element it unlinked.
    std::unique_ptr<GUIElement> removed = root->RemoveElement("same");
    ASSERT_EQ(removed.get(), deepPointer);
    EXPECT_EQ(root->FindElement("a")->GetChildCount(), 1u);
    // The root still bears the name, yet nothing is found, because the only match below it is
    // already gone.
    EXPECT_EQ(root->RemoveElement("same"), nullptr);
    // The returned unique_ptr is a temporary, so the element is deleted at the end of this
    // statement. After that bPointer may only be compared, never read through.
    EXPECT_EQ(root->RemoveChild(bPointer).get(), bPointer);
    EXPECT_EQ(root->GetChildCount(), 1u);
    EXPECT_EQ(root->RemoveChild(bPointer), nullptr);

    // The walk runs over a copy: removing (and deleting) children inside it
    // neither skips nor repeats one.
    auto list = MakeElement("list");
    for (int i = 0; i < 4; ++i)
        list->AddChild(MakeElement("item" + std::to_string(i)));
    std::vector<std::string> visited;
    list->ForEachChild([&](GUIElement* child) {
        // The name has to be copied before RemoveChild, since the child no longer exists after
        // that line.
        visited.push_back(child->GetName());
        list->RemoveChild(child); // the returned element is deleted here
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"item0", "item1", "item2", "item3"}));
    EXPECT_EQ(list->GetChildCount(), 0u);
}

TEST(GUITree, AnchorsAndIsolation)
{
    // Two left anchors around a width: adding keeps duplicates as separate entries.
    auto element = MakeElement("e", {{kAnchorLeft, kUnitAbs, 0.1f}, {kAnchorWidth, kUnitAbs, 1}, {kAnchorLeft, kUnitRel, 2}});
    // Overwrites both unit and value in each anchor of the type, so entries 0 and 2 change while
    // the width at index 1 stays.
    element->SetLayoutAnchor(kAnchorLeft, kUnitPt, 7);
    element->SetLayoutAnchor(kAnchorTop, kUnitAbs, 1); // none of that type: nothing added
    const std::vector<LayoutAnchor>& anchors = element->GetLayoutAnchors();
    ASSERT_EQ(anchors.size(), 3u);
    EXPECT_EQ(anchors[0].unit, kUnitPt);
    EXPECT_EQ(anchors[0].value, 7);
    EXPECT_EQ(anchors[1].value, 1);
    EXPECT_EQ(anchors[2].unit, kUnitPt);
    element->ClearLayoutAnchors();
    EXPECT_TRUE(element->GetLayoutAnchors().empty());

    element->AddChild(MakeElement("keep"));
    element->AddChild(MakeElement("other"));
    // Isolating hides the siblings and sets the element's own colour to zero. The colour argument
    // is not applied in this direction, which is why white is passed and zero expected.
    element->IsolateChild("keep", true, glm::vec4(1));
    EXPECT_TRUE(element->GetChild(0)->IsVisible());
    EXPECT_FALSE(element->GetChild(1)->IsVisible());
    EXPECT_EQ(element->GetRenderProxy().GetColor(), glm::vec4(0.0f));
    // Switching isolation off shows the children again, and now the colour argument becomes the
    // element's colour.
    element->IsolateChild("keep", false, glm::vec4(1, 0, 0, 0.5f));
    EXPECT_TRUE(element->GetChild(1)->IsVisible());
    EXPECT_EQ(element->GetRenderProxy().GetColor(), glm::vec4(1, 0, 0, 0.5f));
}

TEST(GUITree, CloneTreeCopiesElementsAndActorsButSharesMaterials)
{
    auto root = MakeElement("root", {{kAnchorWidth, kUnitAbs, 0.4f}}, std::make_unique<HighlightGrowButton>());
    SB::RenderProxy proxy;
    proxy.SetMaterial(MaterialDefinition::Create("m", nullptr)->CreateMaterial("m"));
    root->SetRenderProxy(proxy);
    root->AddChild(MakeElement("child", {{kAnchorWidth, kUnitAbs, 0.2f}}));
    root->GetChild(0)->AddChild(MakeElement("grandchild"));
    // Disabled on the original only, so that the check on the copy can tell a fresh enabled state
    // from a copied one.
    root->GetActor()->SetEnabled(false);

    std::unique_ptr<GUIElement> copy = root->CloneTree();
    ASSERT_EQ(copy->GetChildCount(), 1u);
    ASSERT_EQ(copy->GetChild(0)->GetChildCount(), 1u);
    EXPECT_NE(copy->GetChild(0), root->GetChild(0));
    EXPECT_EQ(copy->GetChild(0)->GetChild(0)->GetName(), "grandchild");
    EXPECT_NE(copy->GetActor(), root->GetActor());
    // The child was made without an actor, so this compares two default actors: each clone must
    // own its own.
    EXPECT_NE(copy->GetChild(0)->GetActor(), root->GetChild(0)->GetActor());
    EXPECT_NE(dynamic_cast<HighlightGrowButton*>(copy->GetActor()), nullptr);
    EXPECT_TRUE(copy->GetActor()->IsEnabled()) << "clones start enabled";
    // Compares pointers: both proxies refer to the same material object, so a change made to that
    // material through one tree shows in the other.
    EXPECT_EQ(copy->GetRenderProxy().GetMaterial(), root->GetRenderProxy().GetMaterial());
    EXPECT_EQ(copy->GetLayoutAnchors().size(), 1u);

    // The copy lives on its own.
    root.reset();
    // The original tree is destroyed by now, so this layout can only succeed with the copy's own
    // anchors and actors. The width of 0.4 gives a half size of 0.2.
    copy->Update(SquareViewport(), 0.0f, true);
    EXPECT_NEAR(copy->GetHalfSize().x, 0.2f, 1e-6f);

    // Clone alone is the first step: no children.
    EXPECT_EQ(copy->Clone()->GetChildCount(), 0u);
}

TEST(GUIActors, HoverMovesOrGrowsTheElementOnlyWhileItLasts)
{
    // 0.4 wide, centred at x = 0.
    const std::vector<LayoutAnchor> anchors = {{kAnchorWidth, kUnitAbs, 0.4f}, {kAnchorCLeft, kUnitRel, 50},
                                               {kAnchorHeight, kUnitAbs, 0.2f}};
    // The actor enlarges the width by 3 percent while hovered: 0.4 * 1.03 = 0.412, about an
    // unmoved centre.
    Tree grow = MakeTree(anchors, GUILoader::GetInstance().CreateActor("HighlightGrowButton"));
    auto inner = MakeElement("inner", {{kAnchorLeft, kUnitAbs, 0}, {kAnchorRight, kUnitAbs, 0}});
    GUIElement* innerPointer = inner.get();
    grow.child->AddChild(std::move(inner));
    const GUIViewport viewport = SquareViewport();

    grow.root->Update(viewport, 0.016f, true);
    EXPECT_NEAR(grow.child->GetHalfSize().x * 2, 0.4f, 1e-6f);
    grow.child->SetHovered(1, true);
    // If each frame grew the previous frame's result, three frames would reach about 0.437. The
    // expected 0.412 shows that the layout starts again from the anchors on every Update.
    for (int frame = 0; frame < 3; ++frame) // does not accumulate
        grow.root->Update(viewport, 0.016f, true);
    EXPECT_NEAR(grow.child->GetHalfSize().x * 2, 0.412f, 1e-6f);
    EXPECT_NEAR(grow.child->GetCentre().x, 0.0f, 1e-6f);
    // This holds only if the actor runs after the element's own layout and before that of its
    // children.
    EXPECT_NEAR(innerPointer->GetHalfSize().x * 2, 0.412f, 1e-6f) << "children lay out in the grown rectangle";
    grow.child->SetHovered(1, false);
    grow.root->Update(viewport, 0.016f, true);
    EXPECT_NEAR(grow.child->GetHalfSize().x * 2, 0.4f, 1e-6f);

    // Hover is set again, through the other index, before the actor is disabled. Without it the
    // unchanged width would prove nothing.
    grow.child->SetHovered(0, true);
    grow.child->GetActor()->SetEnabled(false);
    grow.root->Update(viewport, 0.016f, true);
    EXPECT_NEAR(grow.child->GetHalfSize().x * 2, 0.4f, 1e-6f) << "a disabled actor does nothing";

    Tree slide = MakeTree(anchors, GUILoader::GetInstance().CreateActor("SlidingButton"));
    slide.child->SetHovered(0, true);
    slide.root->Update(viewport, 0.016f, true);
    // The sliding actor shifts the whole rectangle by 0.06 and keeps its size, so the text corner
    // checked below moves along with it.
    EXPECT_NEAR(slide.child->GetCentre().x, 0.06f, 1e-6f);
    EXPECT_NEAR(slide.child->GetHalfSize().x, 0.2f, 1e-6f);
    // Bottom-left corner after the actor.
    EXPECT_NEAR(slide.child->GetTextCorner().x, 1.0f + 0.06f - 0.2f, 1e-6f);
}

TEST(GUIActors, RegistryNamesAndLoadTimeLog)
{
    GUILoader& loader = GUILoader::GetInstance();
    EXPECT_NE(dynamic_cast<HighlightGrowButton*>(loader.CreateActor("VRSelectorButtom").get()), nullptr);
    EXPECT_NE(dynamic_cast<SlidingButton*>(loader.CreateActor("SlidingButton").get()), nullptr);
    // Only the exact registered spelling is found, and an unknown name yields null rather than a
    // default actor.
    EXPECT_EQ(loader.CreateActor("VRSelectorButton"), nullptr);
    // Passing that null on is harmless: the element falls back to a DefaultGUIActor, so GetActor
    // still returns an object.
    auto element = MakeElement("e", {}, loader.CreateActor("VRSelectorButton"));
    EXPECT_NE(dynamic_cast<DefaultGUIActor*>(element->GetActor()), nullptr);

    // Registered while the library was loaded, before any logging callback
    // was installed: the lines are in the in-application log, in order.
    const std::string log = ProfilerLog::GetInstance().GetText();
    // The log is searched as one text, so the positions found also give the order in which the
    // lines were written.
    const size_t sliding = log.find("Registered GUI actor SlidingButton class");
    const size_t grow = log.find("Registered GUI actor HighlightGrowButton class");
    const size_t selector = log.find("Registered GUI actor VRSelectorButtom class");
    // These checks must stop the test: npos is the largest size_t, so a missing later line would
    // otherwise pass the order comparisons below. The start of the log is printed to show what was
    // recorded instead.
    ASSERT_NE(sliding, std::string::npos) << log.substr(0, 500);
    ASSERT_NE(grow, std::string::npos);
    ASSERT_NE(selector, std::string::npos);
    EXPECT_LT(sliding, grow);
    EXPECT_LT(grow, selector);
}
