#include "app/console/devops/ruz_devop_outline_table_cell.h"

RuzDevopOutlineTableCell::RuzDevopOutlineTableCell(const QString& reuseIdentifier, QWidget* parent)
    : UITableViewCell(reuseIdentifier, parent)
{
}
void RuzDevopOutlineTableCell::configureWithLeadingInset(qreal, bool, bool, const QImage&, const QString&, bool) {}
void RuzDevopOutlineTableCell::prepareForReuse() {}
void RuzDevopOutlineTableCell::layoutSubviews() { UITableViewCell::layoutSubviews(); }
