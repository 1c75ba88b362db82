// Lists whose handler acts on the operator's pick of another item: `activated` comes also when the
// operator picks the item already shown, and `currentIndexChanged` also for the application's own
// selections. A pick that changed the item comes as both, one right after the other.
#pragma once

#include <functional>

class QComboBox;
class QObject;

namespace app {

// Runs `handler` (in `context`) for every pick of `list` by the operator that changed its item; a
// pick of the item already shown and a selection made by the program do not run it.
void on_changed_pick(QComboBox* list, QObject* context, std::function<void()> handler);

}  // namespace app
