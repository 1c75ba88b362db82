// Renders each page of the window, after start-up on a simulated card, to a PNG file in the build
// directory so that a reviewer can look at the layout.
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QtTest>

#include "gui_world.h"

using namespace qvx_test;

namespace {

int distinct_colours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    }
    return static_cast<int>(colours.size());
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
            // The page's own controls were drawn: more than a background and a frame.
            QCOMPARE(distinct_colours(pages->widget(i)->grab().toImage()) > 8, true);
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
