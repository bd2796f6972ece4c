// The control promoted in a designer form, with its settings as dynamic properties.
#include <gtest/gtest.h>

#include <QWidget>

#include "imageview/tests/ViewTestSupport.h"
#include "ui_PromotedViewForm.h"

namespace Velloran {
namespace {

using namespace Velloran::Testing;
using V = ZoomImageView;

TEST(ZoomImageViewForm, DesignerFormConfiguresThePromotedControl) {
    QWidget window;
    Ui::PromotedViewForm form;
    form.setupUi(&window);
    V& view = *form.imageViewPDFPage;
    EXPECT_EQ(view.parentWidget(), &window);
    EXPECT_TRUE(view.PanWithArrows());
    EXPECT_EQ(view.PanWithMouseButtons(), V::MouseButton::LeftButton);
    EXPECT_EQ(view.SelectWithMouseButtons(), V::MouseButton::RightButton);
    EXPECT_EQ(view.ZoomWithMouseWheelBehaviour(), V::MouseWheelZoomBehaviours::ZoomLevelsAltNative);
    EXPECT_EQ(view.SelectionMode(), V::SelectionModes::RectangleAndPan);
    EXPECT_EQ(view.GridColor(), QBrush(QColor(255, 255, 255, 0)));

    // Behaves as configured: right drag selects, left drag pans.
    view.SetImage(CoordinateImage(2000, 2000));
    window.show();
    QApplication::processEvents();
    Drag(view, Qt::RightButton, {10, 10}, {{50, 30}});
    EXPECT_EQ(view.SelectionRegion(), QRectF(10, 10, 40, 20));
    Drag(view, Qt::LeftButton, {100, 100}, {{60, 80}});
    EXPECT_EQ(view.Offset(), QPointF(40, 20));
}

}  // namespace
}  // namespace Velloran
