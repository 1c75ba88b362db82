// The Preview page: for the card chosen in the card selector, what each channel plays after the
// last download this program made to it, from whichever path it came (the window's buttons, the
// command file, the instrument server). It watches the download notifications; a download on
// another thread is handed to the window's thread before the page changes. The two-channel card
// keeps one code list for both channels: after a download to one channel the other channel is
// drawn as its lanes play under that download's code list, and its band says so.
//
// Memory: the min/max pyramid of every card's channels is kept (4 bytes per 64 samples and as much
// again for the levels above: 2 MiB for 16,777,216 samples); the samples themselves (2 bytes each)
// only for the selected card.
// Pictures of other cards are drawn from their pyramids alone until a new download to them while
// they are selected: deeper than 64 samples per column they show the 64-sample blocks' ranges.
#pragma once

#include <QLabel>
#include <QPoint>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "driver/quorvex_api.h"
#include "waveforms/played_wave.h"
#include "waveforms/wave_picture.h"
#include "waveforms/wave_view.h"

namespace app {

// The drawing: the picture module's bands in a widget, with wheel zoom about the pointer,
// drag to pan and double-click to show everything.
class PreviewCanvas : public QWidget {
    Q_OBJECT

  public:
    explicit PreviewCanvas(QWidget* parent = nullptr);

    // New pictures; `fresh`: another waveform, shown whole.
    void set_pictures(std::vector<qvx::waves::ChannelPicture> channels, double clock_hz,
                      bool fresh);
    const std::vector<qvx::waves::ChannelPicture>& pictures() const { return channels_; }
    const qvx::waves::ViewWindow& view() const { return view_; }
    void set_view(const qvx::waves::ViewWindow& view);
    qvx::waves::PictureLayout layout() const;
    qvx::waves::ViewLimits limits() const;
    double clock_hz() const { return clock_hz_; }

  signals:
    // The status line's text for the pointer's place (empty: nothing under it).
    void pointer_text(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    double column_at(const QPointF& point) const;
    void show_pointer(const QPointF& point);

    std::vector<qvx::waves::ChannelPicture> channels_;
    double clock_hz_ = 0;
    qvx::waves::ViewWindow view_;
    std::optional<QPointF> drag_start_;
    qvx::waves::ViewWindow drag_view_;
};

class PreviewPage : public QWidget {
    Q_OBJECT

  public:
    explicit PreviewPage(QWidget* parent = nullptr);
    ~PreviewPage() override;

    // The card selector's card (1..10; 0: none).
    void select_card(std::int32_t card);
    std::int32_t selected_card() const { return selected_; }

    PreviewCanvas* canvas() const { return canvas_; }
    // Whether the samples of a card's channel (1 or 2) are kept (else its pyramid alone).
    bool keeps_samples(std::int32_t card, int channel) const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    struct ChannelState {
        std::shared_ptr<const qvx::waves::PlayedWave> own;    // its last download, as it left it
        std::shared_ptr<const qvx::waves::PlayedWave> shown;  // under the code list in force
        std::shared_ptr<const std::vector<std::uint16_t>> codes;
        std::optional<std::int32_t> failed_status;
    };
    struct CardPictures {
        std::array<ChannelState, 2> channels;
    };

    // A download to a card as the page takes it: the channel whose lanes it wrote, that
    // channel's picture and the code list it left; when it failed, `download` and `code_list`
    // are empty.
    struct Taken {
        std::int32_t card = 0;
        int channel = 1;
        std::optional<qvx::waves::ChannelDownload> download;
        std::shared_ptr<const qvx::waves::PlayedWave> code_list;
        std::int32_t status = 0;
    };
    // On the window's thread.
    void take(Taken taken);
    void refresh(bool fresh);

    PreviewCanvas* canvas_ = nullptr;
    QLabel* card_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    std::array<CardPictures, QVX_MAX_CARDS> cards_;
    std::int32_t selected_ = 0;
};

}  // namespace app
