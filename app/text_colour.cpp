/*
 * Recolours a control by editing its style sheet as plain text, so everything outside the one
 * matched declaration stays as it was.
 */
#include "app/text_colour.h"

#include <QAbstractButton>
#include <QRegularExpression>
#include <QWidget>

namespace app {

void set_text_colour(QWidget* control, const char* colour) {
    // "color" as a property of its own, not the end of "background-color".
    static const QRegularExpression declaration(QStringLiteral("(^|[;{\\s])color\\s*:[^;}]*"));
    QString sheet = control->styleSheet();
    const QString value = QStringLiteral("color: ") + QLatin1String(colour);
    const QRegularExpressionMatch found = declaration.match(sheet);
    if (found.hasMatch()) {
        // Group 1 is the character before "color", empty at the start of the sheet, and must
        // survive. In "font: bold; color: red" only "color: red" is replaced.
        const qsizetype start = found.capturedStart() + found.capturedLength(1);
        sheet.replace(start, found.capturedEnd() - start, value);
    } else {
        sheet = value + QStringLiteral("; ") + sheet;
    }
    control->setStyleSheet(sheet);
}

void set_caption(QAbstractButton* button, const QString& caption, const char* colour) {
    button->setText(caption);
    set_text_colour(button, colour);
}

}  // namespace app
