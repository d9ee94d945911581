// Where the options dialog is placed for a work area and a dialog size: the
// same function the dialog calls on WM_INITDIALOG. Relies on qxtra_core.
#include <gtest/gtest.h>
#include "qxtra/config/Dialogs.h"

namespace {

struct PlacementCase {
    const char* what;
    RECT work;
    int32_t w, h;
    LONG x, y;
};

// x = L - 180 + (W/2 - w/2), held at 0 only on a work area that starts at or
// right of the origin; y = T + (H/3 - h/4) for a dialog shorter than 75% of
// H, else T + (H/2 - h/2).
const PlacementCase kCases[] = {
    {"short dialog on a full-hd work area", {0, 0, 1920, 1040}, 600, 400, 480, 246},
    {"tall dialog, x below 0 held at 0", {0, 0, 800, 600}, 500, 500, 0, 50},
    {"height exactly 75% is not short", {0, 0, 1000, 800}, 300, 600, 170, 100},
    {"height just under 75% is short", {0, 0, 1000, 800}, 300, 599, 170, 117},
    {"work area below a top task bar", {0, 40, 1024, 808}, 400, 300, 132, 221},
    {"monitor left of the primary: x stays negative", {-1280, 0, 0, 1024}, 600, 400, -1120, 241},
    {"odd sizes truncate, negative top", {-1000, -300, -1, 400}, 301, 201, -831, -117},
    {"origin work area, x lands exactly on 0", {0, 0, 760, 600}, 400, 300, 0, 125},
};

TEST(OptionsDialogPosition, FollowsTheWorkAreaAndTheDialogSize) {
    for (const PlacementCase& c : kCases) {
        POINT at = OptionsDialogPosition(c.work, c.w, c.h);
        EXPECT_EQ(at.x, c.x) << c.what;
        EXPECT_EQ(at.y, c.y) << c.what;
    }
}

}  // namespace
