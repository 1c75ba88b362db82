// Renders each page of the window, after start-up on a simulated card, to a PNG file in the build
// directory so that a reviewer can look at the layout, and checks that each page shows its named
// controls inside itself.
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QtTest>
#include <vector>

#include "gui_world.h"

using namespace qvx_test;

namespace {

// Controls that each page shows, named as the handlers find them.
struct PageControls {
    const char* page;
    std::vector<const char*> controls;
};
const std::vector<PageControls> kPages = {
    {"USB_Diag_TabSheet",
     {"Diag_Memo", "Open_Driver_Button", "List_Cards_Button", "Read_Regs_Button", "WR_Button",
      "Reset_FPGA_Button", "Save_Scrn_to_File_Button"}},
    {"Single_Segment_TabSheet",
     {"RUN_BitBtn", "Trigger_BitBtn", "PWR_DWN_BitBtn", "Clock_Rate_ComboBox",
      "Set_Clock_Rate_Button", "Make_WFM_BitBtn", "Timed_Trigger_RadioButton", "Trig_Time_ComboBox",
      "Load_WFM_File_BitBtn", "Ext_10MHz_Clock_RadioButton", "Run_Script_BitBtn"}},
    {"Multi_Segment_TabSheet",
     {"MSEG_StringGrid", "Download_SEGS_BitBtn", "Load_Segs_BitBtn", "RUN_BitBtn1",
      "Trigger_BitBtn1"}},
    {"Misc_TabSheet",
     {"Rep_Rate_ComboBox", "Set_Rep_Rate_Button", "En_Trig_Rate_CheckBox",
      "Check_if_Running_Button"}},
    {"Debug_TabSheet",
     {"Reset_Board_BitBtn", "CH1_Win_Adj_ComboBox", "Qvx_SerNum_Button", "Write_QDR_BitBtn"}},
    {"Preview_TabSheet", {"Preview_Canvas"}},
};

int distinct_colours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

// Why the named control is not seen whole on the page's picture ("" when it is): it must be shown,
// lie inside the page, and its part of the picture must not be one flat colour.
QString not_seen(const QWidget* page, const QImage& picture, const char* name) {
    const auto* control = child<QWidget>(page, name);
    if (!control) return QStringLiteral("not on the page");
    if (!control->isVisible()) return QStringLiteral("hidden");
    const QRect area(control->mapTo(page, QPoint(0, 0)), control->size());
    if (area.isEmpty() || !page->rect().contains(area)) {
        return QStringLiteral("at %1,%2 %3x%4, outside the page's %5x%6")
            .arg(area.x())
            .arg(area.y())
            .arg(area.width())
            .arg(area.height())
            .arg(page->width())
            .arg(page->height());
    }
    const qreal scale = picture.devicePixelRatio();
    const QRect pixels(area.topLeft() * scale, area.size() * scale);
    if (distinct_colours(picture.copy(pixels)) < 2) return QStringLiteral("drawn blank");
    return {};
}

}  // namespace

class RenderTest : public QObject {
    Q_OBJECT

  private slots:
    void each_page_to_png() {
        GuiWorld world("Quorvex_E_SN00218_M2@FT1A2B3C");
        auto form = world.start();
        auto* pages = child<QTabWidget>(form.get(), "PageControl1");
        QCOMPARE(pages->count(), 6);  // the five of the form and the Preview page
        for (int i = 0; i < pages->count(); ++i) pages->setTabVisible(i, true);
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            const QImage image = form->grab().toImage();
            QCOMPARE(image.size(), QSize(800, 599));
            const QString file = QStringLiteral(QVX_RENDER_DIR "/page_%1_%2.png")
                                     .arg(i)
                                     .arg(pages->widget(i)->objectName());
            QVERIFY2(image.save(file), qPrintable(file));
        }
    }

    // Each page shows its controls inside itself, each drawn.
    void named_controls_are_seen_on_their_pages() {
        GuiWorld world("Quorvex_E_SN00218_M2@FT1A2B3C");
        auto form = world.start();
        auto* pages = child<QTabWidget>(form.get(), "PageControl1");
        QCOMPARE(pages->count(), static_cast<int>(kPages.size()));
        for (int i = 0; i < pages->count(); ++i) pages->setTabVisible(i, true);
        for (const PageControls& entry : kPages) {
            auto* page = child<QWidget>(form.get(), entry.page);
            QVERIFY2(page, entry.page);
            pages->setCurrentWidget(page);
            const QImage picture = page->grab().toImage();
            for (const char* name : entry.controls) {
                const QString why = not_seen(page, picture, name);
                QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("%1 on %2: %3")
                                                       .arg(QLatin1String(name))
                                                       .arg(QLatin1String(entry.page))
                                                       .arg(why)));
            }
        }
    }

    // The single-segment page with the output running, the card powered down and the
    // calibration label shown: the captions and colours that the handlers change.
    void single_segment_page_running_to_png() {
        GuiWorld world("Quorvex_E_SN00218_M2@FT1A2B3C");
        auto form = world.start();
        auto* pages = child<QTabWidget>(form.get(), "PageControl1");
        pages->setCurrentWidget(child<QWidget>(form.get(), "Single_Segment_TabSheet"));
        const QImage stopped = form->grab().toImage();
        child<QPushButton>(form.get(), "RUN_BitBtn")->click();
        child<QPushButton>(form.get(), "PWR_DWN_BitBtn")->click();
        child<QLabel>(form.get(), "Calibration_Error_Label")->setVisible(true);
        QCOMPARE(child<QPushButton>(form.get(), "RUN_BitBtn")->text(), QString("STOP"));
        const QImage running = form->grab().toImage();
        QVERIFY(running != stopped);
        const QString file =
            QStringLiteral(QVX_RENDER_DIR "/page_1_Single_Segment_TabSheet_running.png");
        QVERIFY2(running.save(file), qPrintable(file));
    }
};

QTEST_MAIN(RenderTest)
#include "render_test.moc"
