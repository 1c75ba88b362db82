// Text colours of captions and labels, named as the operator sees them. The form gives each
// control its look in a style sheet; a colour change rewrites that sheet's text colour and keeps
// the rest (font, size, weight).
#pragma once

#include <QString>

class QAbstractButton;
class QWidget;

namespace app {

// Colours of the window's texts (the toolkit's named colours: green #008000, teal #008080,
// purple #800080).
inline constexpr const char* kGreen = "green";
inline constexpr const char* kRed = "red";
inline constexpr const char* kBlue = "blue";
inline constexpr const char* kTeal = "teal";
inline constexpr const char* kPurple = "purple";

// Sets the text colour of a control: replaces the first "color:" of its style sheet, or adds one.
void set_text_colour(QWidget* control, const char* colour);

// Caption and its colour at once (run, power and busy captions).
void set_caption(QAbstractButton* button, const QString& caption, const char* colour);

}  // namespace app
