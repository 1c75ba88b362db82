#include "app/changed_picks.h"

#include <QComboBox>
#include <QTimer>
#include <memory>

namespace app {

void on_changed_pick(QComboBox* list, QObject* context, std::function<void()> handler) {
    // Set by a change of the item and cleared once the event that changed it has been handled: a
    // pick's `activated` follows its change within the same event.
    auto changed = std::make_shared<bool>(false);
    QObject::connect(list, &QComboBox::currentIndexChanged, context, [changed, context] {
        if (*changed) return;
        *changed = true;
        QTimer::singleShot(0, context, [changed] { *changed = false; });
    });
    QObject::connect(list, &QComboBox::activated, context, [changed, handler = std::move(handler)] {
        if (!*changed) return;
        *changed = false;
        handler();
    });
}

}  // namespace app
