/*
 * Shows the waveforms last downloaded to the selected card and lets the mouse zoom, pan and read
 * them. A download observer turns each usable record into a self-contained result, which is handed
 * to the page's thread and stored per card and channel. A refresh then builds the pictures from
 * that store and passes them to the canvas, which keeps the current view and paints. The canvas
 * borrows the stored waves, so a change to the selected card's store must be followed by a refresh
 * before control returns to the event loop.
 */
#include "app/preview_page.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "cards/download_record.h"
#include "driver/accessors.h"

namespace waves = qvx::waves;

namespace app {

// ------------------------------------------------------------------------------------------------
// Canvas

PreviewCanvas::PreviewCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Preview_Canvas"));
    // Moves must arrive without a pressed button too, since the pointer text follows the hovering
    // mouse.
    setMouseTracking(true);
    // Qt no longer clears the background, so the painting has to cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
}

// At least one channel is asked for even with no pictures, because the callers take the first plot
// without a check.
waves::PictureLayout PreviewCanvas::layout() const {
    return waves::picture_layout(size(),
                                 static_cast<int>(std::max<std::size_t>(channels_.size(), 1)));
}

// Worked out afresh from the current pictures and widget size, so the result must not be kept
// across a change of either.
waves::ViewLimits PreviewCanvas::limits() const {
    return waves::view_limits(channels_, layout().plots.front().width());
}

void PreviewCanvas::set_pictures(std::vector<waves::ChannelPicture> channels, double clock_hz,
                                 bool fresh) {
    // Stored before the view is set, because limits() reads channels_.
    channels_ = std::move(channels);
    clock_hz_ = clock_hz;
    view_ = fresh ? waves::show_all(limits()) : waves::clamp_view(view_, limits());
    update();
}

void PreviewCanvas::set_view(const waves::ViewWindow& view) {
    view_ = waves::clamp_view(view, limits());
    update();
}

void PreviewCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    waves::draw_picture(painter, size(), channels_, view_, clock_hz_);
}

void PreviewCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The same samples stay across the new width.
    const waves::ViewLimits now = limits();
    // Clamping again fits the view to the new width; it is skipped while no usable view or no
    // columns exist.
    if (view_.per_column > 0 && now.columns > 0) set_view(view_);
}

double PreviewCanvas::column_at(const QPointF& point) const {
    return point.x() - layout().plots.front().left();
}

void PreviewCanvas::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 units per wheel notch. One notch forward gives the factor 0.8, two give 0.64,
    // one backward gives 1.25; finer wheels give fractions of a notch.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) return;
    set_view(waves::zoom_at(view_, limits(), column_at(event->position()), std::pow(0.8, notches)));
    show_pointer(event->position());
    event->accept();
}

void PreviewCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    drag_start_ = event->position();
    // Each move pans from this saved view by the whole distance since the press, so rounding and
    // clamping do not add up over a drag.
    drag_view_ = view_;
    setCursor(Qt::ClosedHandCursor);
}

void PreviewCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (drag_start_) {
        view_ = waves::pan(drag_view_, limits(), event->position().x() - drag_start_->x());
        update();
    }
    show_pointer(event->position());
}

void PreviewCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    drag_start_.reset();
    setCursor(Qt::CrossCursor);
}

// Qt delivers the second press of a double click here instead of to mousePressEvent, so it starts
// no drag.
void PreviewCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    set_view(waves::show_all(limits()));
    show_pointer(event->position());
}

void PreviewCanvas::show_pointer(const QPointF& point) {
    const double column = column_at(point);
    // Only the horizontal position counts. Beside the plot an empty text goes out, which clears
    // the status line.
    const bool inside = column >= 0 && column < layout().plots.front().width();
    emit pointer_text(inside ? waves::pointer_text(channels_, view_.position_at(column), clock_hz_)
                             : QString());
}

// ------------------------------------------------------------------------------------------------
// Page

PreviewPage::PreviewPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Preview_TabSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    card_label_ = new QLabel(this);
    card_label_->setObjectName(QStringLiteral("Preview_Card_Label"));
    canvas_ = new PreviewCanvas(this);
    status_label_ = new QLabel(this);
    status_label_->setObjectName(QStringLiteral("Preview_Status_Label"));
    status_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(card_label_);
    column->addWidget(canvas_, 1);
    column->addWidget(status_label_);
    connect(canvas_, &PreviewCanvas::pointer_text, status_label_, &QLabel::setText);

    // Runs on the thread of the download: the copy of the samples and the pyramid are made there,
    // the page changes on its own thread.
    qvx::cards::set_download_observer([this](const qvx::cards::DownloadRecord& record) {
        if (record.card < 1 || record.card > static_cast<std::int32_t>(cards_.size())) return;
        const bool one_channel = qvx::Is_Thrx_Card(record.card);
        const std::optional<int> channel = waves::downloaded_channel(record, one_channel);
        if (!channel) return;
        Taken taken;
        taken.card = record.card;
        taken.channel = *channel;
        taken.status = record.status;
        // A failed download carries its status alone; take() recognises it by the absent code
        // list.
        if (record.status == 0) {
            taken.download = waves::channel_download(record, one_channel);
            taken.code_list =
                std::make_shared<const waves::PlayedWave>(waves::code_list_of(record, one_channel));
        }
        auto apply = [this, taken = std::move(taken)]() mutable { take(std::move(taken)); };
        // On the page's own thread the page is up to date when the observer returns; from another
        // thread the result waits in the event queue, and Qt drops it if the page is destroyed
        // first.
        if (QThread::currentThread() == thread()) {
            apply();
        } else {
            QMetaObject::invokeMethod(this, std::move(apply), Qt::QueuedConnection);
        }
    });
    refresh(true);
}

PreviewPage::~PreviewPage() {
    // The observer holds a pointer to this page, so it must not stay registered after the page is
    // gone.
    qvx::cards::set_download_observer({});
}

// Runs on the page's thread only, which lets it change cards_ without a lock. The observer has
// already checked the card number that becomes the index here.
void PreviewPage::take(Taken taken) {
    CardPictures& card = cards_[static_cast<std::size_t>(taken.card - 1)];
    if (!taken.code_list) {
        // The last good picture stays.
        card.channels[static_cast<std::size_t>(taken.channel - 1)].failed_status = taken.status;
        if (taken.card == selected_) refresh(false);
        return;
    }
    ChannelState& written = card.channels[static_cast<std::size_t>(taken.channel - 1)];
    written.own = std::move(taken.download->wave);
    // Other cards keep the wave but not the samples, which limits the memory held.
    written.codes = taken.card == selected_ ? std::move(taken.download->codes) : nullptr;
    written.failed_status.reset();
    // The other channel plays its lanes under the code list this download left.
    const int from = taken.channel;
    for (std::size_t c = 0; c < card.channels.size(); ++c) {
        ChannelState& state = card.channels[c];
        // "own" is the wave as downloaded and "shown" is what the page draws. Deriving "shown"
        // from "own" each time keeps the effects of successive code lists from piling up.
        if (!state.own || static_cast<int>(c + 1) == from) {
            state.shown = state.own;
        } else {
            state.shown = waves::played_under(*state.own, *taken.code_list, from);
        }
    }
    if (taken.card == selected_) refresh(true);
}

void PreviewPage::select_card(std::int32_t card) {
    // Selecting the same card again keeps its zoom.
    if (card == selected_) return;
    selected_ = card;
    // Full samples for the selected card only.
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        if (static_cast<std::int32_t>(i + 1) == card) continue;
        // Samples dropped here do not return on reselection; they come back with the next good
        // download to the card while it is selected. The refresh below replaces the pictures made
        // from them.
        for (ChannelState& state : cards_[i].channels) state.codes.reset();
    }
    refresh(true);
}

// Card and channel count from 1; numbers out of range give false.
bool PreviewPage::keeps_samples(std::int32_t card, int channel) const {
    if (card < 1 || card > static_cast<std::int32_t>(cards_.size()) || channel < 1 || channel > 2) {
        return false;
    }
    return cards_[static_cast<std::size_t>(card - 1)]
               .channels[static_cast<std::size_t>(channel - 1)]
               .codes != nullptr;
}

void PreviewPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh(false);  // the clock may have changed meanwhile
}

// With "fresh" the canvas goes back to the whole wave; without it the zoom stays, clamped to the
// new limits.
void PreviewPage::refresh(bool fresh) {
    std::vector<waves::ChannelPicture> pictures;
    double clock = 0;
    if (selected_ >= 1 && selected_ <= static_cast<std::int32_t>(cards_.size())) {
        const bool one_channel = qvx::Is_Thrx_Card(selected_);
        clock = qvx::Sample_Clock_Rate(selected_);
        const CardPictures& card = cards_[static_cast<std::size_t>(selected_ - 1)];
        const int count = one_channel ? 1 : 2;
        for (int c = 0; c < count; ++c) {
            const ChannelState& state = card.channels[static_cast<std::size_t>(c)];
            waves::ChannelPicture picture;
            picture.title = QStringLiteral("CH%1").arg(c + 1);
            // A plain pointer into the store: it holds until "shown" is replaced, which is why
            // take() refreshes after replacing it for the selected card.
            picture.wave = state.shown.get();
            if (state.codes) picture.codes = *state.codes;
            picture.failed_status = state.failed_status;
            pictures.push_back(picture);
        }
        // A clock of 2.5e9 reads "2.500000 GS/s"; 0 reads "not set".
        card_label_->setText(
            QStringLiteral("Card %1, %2 card, sample clock %3")
                .arg(selected_)
                .arg(one_channel ? QStringLiteral("one-channel") : QStringLiteral("two-channel"))
                .arg(clock > 0 ? QString::number(clock / 1e9, 'f', 6) + QStringLiteral(" GS/s")
                               : QStringLiteral("not set")));
    } else {
        card_label_->setText(QStringLiteral("No card selected"));
    }
    // With no valid selection this passes an empty list and clock 0, which removes the previous
    // card's pictures.
    canvas_->set_pictures(std::move(pictures), clock, fresh);
    // The old pointer text described the previous pictures; the next mouse move writes a new one.
    status_label_->setText(QString());
}

}  // namespace app
