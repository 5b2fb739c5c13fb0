#include "app/widgets/theme/app_theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include "app/widgets/theme/ui_color.h"

namespace {

// `alpha` white over the screen background, as one opaque colour.
QColor WhiteOverScreen(double alpha)
{
    QColor under = UIColor::screenBackground();
    auto mix = [alpha](int c) { return int(255 * alpha + c * (1 - alpha) + 0.5); };
    return QColor(mix(under.red()), mix(under.green()), mix(under.blue()));
}

QString Rgb(const QColor& c)
{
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

QString AppTheme::styleSheet()
{
    const QString fg = text().name();
    const QString off = disabledText().name();
    const QString card = UIColor::cardBackground().name();
    const QString raised = UIColor::raisedCardBackground().name();
    const QString line = Rgb(UIColor::white(0.1));
    const QString accent = UIColor::accent().name();
    const QString handle = Rgb(UIColor::white(0.2));
    const QString handleHover = Rgb(UIColor::white(0.35));
    return QStringLiteral(
               "QMenuBar { background: %1; color: %2; border-bottom: 1px solid %5; }"
               "QMenuBar::item { background: transparent; padding: 4px 10px; }"
               "QMenuBar::item:selected, QMenuBar::item:pressed { background: %6; color: white; }"
               // Every item keeps room for an icon, so texts line up in one
               // column whether or not their item has one.
               "QMenu { background: %3; color: %2; border: 1px solid %5; padding: 4px 0; }"
               "QMenu::item { padding: 5px 24px 5px 32px; background: transparent; }"
               "QMenu::item:selected { background: %6; color: white; }"
               "QMenu::item:disabled { color: %4; }"
               "QMenu::icon { padding-left: 8px; }"
               "QMenu::separator { height: 1px; background: %5; margin: 4px 8px; }"
               "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
               "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }"
               "QScrollBar::handle:vertical { background: %7; border-radius: 3px; min-height: 24px; margin: 2px; }"
               "QScrollBar::handle:horizontal { background: %7; border-radius: 3px; min-width: 24px; margin: 2px; }"
               "QScrollBar::handle:hover { background: %8; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
               "QHeaderView { background: %3; }"
               "QHeaderView::section { background: %3; color: %2; border: none; border-bottom: 1px solid %5;"
               " padding: 4px 8px; }"
               "QTableView { gridline-color: %5; }"
               "QTableCornerButton::section { background: %3; border: none; }"
               "QToolTip { background: %3; color: %2; border: 1px solid %5; }")
        .arg(card, fg, raised, off, line, accent, handle, handleHover);
}

void AppTheme::apply(QApplication& app)
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(palette());
    app.setStyleSheet(styleSheet());
}
