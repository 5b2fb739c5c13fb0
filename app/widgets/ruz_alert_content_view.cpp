/*
 * Gives alert cards their shared rounded background, and keeps one process-wide card factory that
 * install replaces and current hands out, null until the first install.
 */
#include "app/widgets/ruz_alert_content_view.h"

#include "app/widgets/theme/ui_color.h"

namespace {
std::shared_ptr<RuzAlertCardFactory>& Factory()
{
    static std::shared_ptr<RuzAlertCardFactory> factory;
    return factory;
}
}  // namespace

RuzAlertContentView::RuzAlertContentView(QWidget* parent) : UIView(parent)
{
    layer()->setCornerRadius(8);
    setBackgroundColor(UIColor::cardBackground());
}

std::shared_ptr<RuzAlertCardFactory> RuzAlertCardFactory::current()
{
    return Factory();
}

std::shared_ptr<RuzAlertCardFactory> RuzAlertCardFactory::install(std::shared_ptr<RuzAlertCardFactory> factory)
{
    auto previous = Factory();
    Factory() = std::move(factory);
    // Installing this one again puts the earlier factory back.
    return previous;
}
