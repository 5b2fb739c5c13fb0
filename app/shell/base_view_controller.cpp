#include "app/shell/base_view_controller.h"

#include <QPalette>

void BaseViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    QWidget* v = view();
    v->setAutoFillBackground(true);
    QPalette p = v->palette();
    p.setColor(QPalette::Window, QColor(0xF5, 0xF6, 0xF8));
    v->setPalette(p);
}
