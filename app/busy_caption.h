// The busy caption of a long operation: "WAIT" in red on its button, painted at once, and the
// button's own caption and colour back when the operation ends, also when an error ends it.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <utility>

#include "app/text_colour.h"

namespace app {

class BusyCaption {
  public:
    BusyCaption(QAbstractButton* button, QString caption, const char* colour)
        : button_(button), caption_(std::move(caption)), colour_(colour) {
        set_caption(button_, QStringLiteral("WAIT"), kRed);
        button_->repaint();
    }
    ~BusyCaption() {
        set_caption(button_, caption_, colour_);
        button_->repaint();
    }
    BusyCaption(const BusyCaption&) = delete;
    BusyCaption& operator=(const BusyCaption&) = delete;

  private:
    QAbstractButton* button_;
    QString caption_;
    const char* colour_;
};

}  // namespace app
