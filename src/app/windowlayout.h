#pragma once

#include <QFont>
#include <QHash>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

class QScrollArea;
class QWidget;

namespace Ui {
class MainWindow;
}

namespace vindrel {

// The property by which the window's design (mainwindow.ui) gives a control
// the role of its text: "plain", "group", "control" or "start". A control
// declared with a role gets its face from there, and nowhere else.
inline constexpr char kFontRoleProperty[] = "fontRole";

// The face of a text role; nullopt for a name that is no role.
std::optional<QFont> roleFont(const QString &role);

// Where the system lacks Tahoma, the window's face, makes the free
// metric-compatible one that Debian ships (fonts-wine) the program's own.
// Only its regular face: the bold one draws regular strokes on bold widths,
// so bold is left to the font engine, which thickens the regular one.
// Returns whether a face named Tahoma is there now.
bool loadDesignFont();

// The main window's geometry: the faces of its texts, the room a font wider
// than the one it is drawn for needs, and where each control goes as the
// window is resized. The controls stay where the design puts them; only
// the work area and the column's height follow the window. Where the window
// is lower than the settings column's groups, they scroll (and the column
// widens by the scroll bar); "СТАРТ" stays in sight at the bottom.
class WindowLayout {
public:
    // The size the window is drawn at, and opens with where the screen has room.
    static constexpr QSize kDesignSize{1008, 730};
    // The room left around the window for the desktop's frame (title bar and
    // borders), which is not known before the window is shown.
    static constexpr QMargins kFrameAllowance{8, 40, 8, 8};

    // Where the window opens on a screen whose free area is available: the
    // design size where it fits with its frame, smaller (but never below
    // minimum) where it does not, centred on the area.
    static QRect openingGeometry(const QRect &available, const QSize &minimum);

    // Gives the controls of window (set up from ui) their faces, widens the
    // texts the font in use does not fit, remembers the result as the design
    // and brings the window to the design size.
    void setUp(QWidget *window, const Ui::MainWindow &ui);
    // Places the controls for the window's present size; nothing before setUp.
    void place();

private:
    void applyFonts();
    void fitTextsToFonts();
    void makeColumnScroll();
    void rememberDesign();

    QWidget *mWindow = nullptr;
    const Ui::MainWindow *mUi = nullptr;
    QHash<QWidget *, QRect> mDesign;
    QScrollArea *mColumnScroll = nullptr;
};

} // namespace vindrel
