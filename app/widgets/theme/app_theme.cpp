/*
 * Gives Qt's own widgets one dark look in two parts: a palette for the whole application, and
 * style rules for the kinds of widget the palette does not cover. The rules are templates with
 * numbered colour markers, which a Sheet fills with the theme's colours. apply() sets the style
 * and the palette, then installs an event filter that picks a widget's rules by its type when the
 * widget is first polished. The two style sheet getters fill the same templates but install
 * nothing.
 */
#include "app/widgets/theme/app_theme.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTableView>
#include <QStyle>
#include <QStyleFactory>

#include "app/widgets/theme/ui_color.h"

namespace {

// `alpha` white over the screen background, as one opaque colour.
QColor WhiteOverScreen(double alpha)
{
    // With the background at 18, alpha 0.8 gives 255 x 0.8 + 18 x 0.2 = 207.6, which the added 0.5
    // rounds to 208. Being opaque, the result can be written with name(), which leaves alpha out.
    QColor under = UIColor::screenBackground();
    auto mix = [alpha](int c) { return int(255 * alpha + c * (1 - alpha) + 0.5); };
    return QColor(mix(under.red()), mix(under.green()), mix(under.blue()));
}

QString Rgb(const QColor& c)
{
    // name() has no alpha part, so a translucent colour such as white(0.1) is written as rgba;
    // otherwise it would come out solid white.
    return c.alpha() == 255 ? c.name() : QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

QColor AppTheme::text() { return WhiteOverScreen(0.8); }
QColor AppTheme::secondaryText() { return WhiteOverScreen(0.6); }
QColor AppTheme::disabledText() { return WhiteOverScreen(0.4); }
QColor AppTheme::placeholderText() { return WhiteOverScreen(0.5); }

QPalette AppTheme::palette()
{
    const QColor window = UIColor::screenBackground();
    const QColor card = UIColor::cardBackground();
    const QColor raised = UIColor::raisedCardBackground();
    QPalette p;
    // Active and inactive windows get the same colours, so nothing shifts when focus moves.
    // Disabled differs only in its text, placeholder and highlight roles.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = g == QPalette::Disabled;
        const QColor fg = off ? disabledText() : text();
        p.setColor(g, QPalette::Window, window);
        p.setColor(g, QPalette::WindowText, fg);
        p.setColor(g, QPalette::Base, card);
        p.setColor(g, QPalette::AlternateBase, raised);
        p.setColor(g, QPalette::Text, fg);
        p.setColor(g, QPalette::PlaceholderText, off ? disabledText() : placeholderText());
        p.setColor(g, QPalette::Button, raised);
        p.setColor(g, QPalette::ButtonText, fg);
        p.setColor(g, QPalette::BrightText, Qt::white);
        p.setColor(g, QPalette::Light, QColor(60, 60, 60));
        p.setColor(g, QPalette::Midlight, QColor(50, 50, 50));
        p.setColor(g, QPalette::Mid, QColor(36, 36, 36));
        p.setColor(g, QPalette::Dark, QColor(10, 10, 10));
        p.setColor(g, QPalette::Shadow, Qt::black);
        p.setColor(g, QPalette::Highlight, off ? raised : UIColor::accent());
        p.setColor(g, QPalette::HighlightedText, off ? disabledText() : QColor(Qt::white));
        p.setColor(g, QPalette::Link, UIColor::accentHover());
        p.setColor(g, QPalette::LinkVisited, UIColor::accentHover());
        p.setColor(g, QPalette::ToolTipBase, raised);
        p.setColor(g, QPalette::ToolTipText, text());
    }
    return p;
}

namespace {

struct Sheet {
    QString fg, off, card, raised, line, accent, handle, handleHover;
    Sheet()
        : fg(AppTheme::text().name()),
          off(AppTheme::disabledText().name()),
          card(UIColor::cardBackground().name()),
          raised(UIColor::raisedCardBackground().name()),
          line(Rgb(UIColor::white(0.1))),
          accent(UIColor::accent().name()),
          handle(Rgb(UIColor::white(0.2))),
          handleHover(Rgb(UIColor::white(0.35)))
    {
    }
    // %1 card, %2 text, %3 raised card, %4 disabled text, %5 line, %6 accent,
    // %7 and %8 the scroll handle and its hover; a rule uses the ones it needs.
    QString fill(const char* rules) const
    {
        QString out = QString::fromLatin1(rules);
        // The order here is the numbering of the markers, %1 first, and the loop below starts at
        // the length of this array, so a new colour changes both.
        const QString* values[] = {&card, &fg, &raised, &off, &line, &accent, &handle, &handleHover};
        // A plain replace copes with rules that lack some markers: kTable has just %3 and %5, and
        // QString::arg would put the first value given into its %3. Counting down would also keep
        // %1 from matching the front of a two-digit marker.
        for (int i = 8; i >= 1; --i)
            out.replace(QStringLiteral("%") + QString::number(i), *values[i - 1]);
        return out;
    }
};

const char* const kMenuBar =
    "QMenuBar { background: %1; color: %2; border-bottom: 1px solid %5; }"
    "QMenuBar::item { background: transparent; padding: 2px 10px 3px 10px; }"
    "QMenuBar::item:selected, QMenuBar::item:pressed { background: %6; color: white; }";
// Every item keeps room for an icon, so texts line up in one column whether
// or not their item has one.
const char* const kMenu =
    "QMenu { background: %3; color: %2; border: 1px solid %5; padding: 4px 0; }"
    "QMenu::item { padding: 5px 24px 5px 32px; background: transparent; }"
    "QMenu::item:selected { background: %6; color: white; }"
    "QMenu::item:disabled { color: %4; }"
    "QMenu::icon { padding-left: 8px; }"
    "QMenu::separator { height: 1px; background: %5; margin: 4px 8px; }";
// The 10 px bar less a 2 px margin on each side leaves a 6 px handle, so a radius of 3 rounds its
// ends fully. The line buttons get no size, which leaves a bar without arrows.
const char* const kScrollBar =
    "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
    "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }"
    "QScrollBar::handle:vertical { background: %7; border-radius: 3px; min-height: 24px; margin: 2px; }"
    "QScrollBar::handle:horizontal { background: %7; border-radius: 3px; min-width: 24px; margin: 2px; }"
    "QScrollBar::handle:hover { background: %8; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }";
const char* const kHeader =
    "QHeaderView { background: %3; }"
    "QHeaderView::section { background: %3; color: %2; border: none; border-bottom: 1px solid %5;"
    " padding: 4px 8px; }";
const char* const kTable = "QTableView { gridline-color: %5; }"
                           "QTableCornerButton::section { background: %3; border: none; }";
// QLabel is named as well because the tip is a QLabel subclass. That fits a sheet set on the tip
// alone; styleSheet() leaves QLabel out, since application-wide it would match every label.
const char* const kToolTip = "QToolTip, QLabel { background: %3; color: %2; border: 1px solid %5; }";

// The rules for one of Qt's own widgets that the palette alone leaves in
// the style's look, or nothing.
const char* RulesFor(const QWidget* w)
{
    if (qobject_cast<const QMenuBar*>(w))
        return kMenuBar;
    if (qobject_cast<const QMenu*>(w))
        return kMenu;
    if (qobject_cast<const QScrollBar*>(w))
        return kScrollBar;
    if (qobject_cast<const QHeaderView*>(w))
        return kHeader;
    if (qobject_cast<const QTableView*>(w))
        return kTable;
    // Qt keeps this class private, so there is no type to cast to and its name is compared
    // instead.
    if (w->inherits("QTipLabel"))
        return kToolTip;
    return nullptr;
}

// Gives each such widget its rules as it is first polished, unless it has a
// style sheet of its own. A sheet on the whole application would do the
// same, but makes Qt redo every widget's font from its parent's, losing the
// sizes the views set on their labels.
class ThemeRules : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Polish || !watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!w->styleSheet().isEmpty() || w->property(kThemed).toBool())
            return false;
        if (const char* rules = RulesFor(w)) {
            // Marked before the sheet is set, so a polish caused by setting it finds the mark. The
            // mark also keeps the rules from returning if a view later clears the sheet.
            w->setProperty(kThemed, true);
            w->setStyleSheet(sheet_.fill(rules));
        }
        return false;
    }

private:
    static constexpr const char* kThemed = "zvThemeRules";
    Sheet sheet_;
};

}  // namespace

QString AppTheme::styleSheet()
{
    Sheet sheet;
    QString out;
    for (const char* rules : {kMenuBar, kMenu, kScrollBar, kHeader, kTable})
        out += sheet.fill(rules);
    return out + sheet.fill("QToolTip { background: %3; color: %2; border: 1px solid %5; }");
}

QString AppTheme::styleSheetFor(const QWidget* widget)
{
    const char* rules = widget ? RulesFor(widget) : nullptr;
    return rules ? Sheet().fill(rules) : QString();
}

void AppTheme::apply(QApplication& app)
{
    // The style goes first because changing it can reset the application's palette. create() gives
    // null when the style is not available, and then the current one stays.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(palette());
    // Once per application, however often the look is applied.
    const QString name = QStringLiteral("zvThemeRules");
    // The filter is found again by its name among the application's direct children, so a second
    // call sets the style and palette anew but adds no second filter.
    if (!app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) {
        auto* rules = new ThemeRules(&app);
        rules->setObjectName(name);
        app.installEventFilter(rules);
    }
}
