#pragma once

#include <QFont>
#include <QHash>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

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

// The main window's geometry: the faces of its texts, the room a font wider
// than the one it is drawn for needs, and where each control goes as the
// window is resized. The controls stay where the design puts them; only
// the work area and the column's height follow the window.
class WindowLayout {
public:
    // The size the window is drawn at, and opens with.
    static constexpr QSize kDesignSize{1008, 730};

    // Gives the controls of window (set up from ui) their faces, widens the
    // texts the font in use does not fit, remembers the result as the design
    // and brings the window to the design size.
    void setUp(QWidget *window, const Ui::MainWindow &ui);
    // Places the controls for the window's present size; nothing before setUp.
    void place();

private:
    void applyFonts();
    void fitTextsToFonts();
    void rememberDesign();

    QWidget *mWindow = nullptr;
    const Ui::MainWindow *mUi = nullptr;
    QHash<QWidget *, QRect> mDesign;
};

} // namespace vindrel
