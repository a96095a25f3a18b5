// Result grid: stores every cell, shows the columns below the column count.
#include "app/stringgrid.h"

#include <QHeaderView>

TStringGrid::TStringGrid(int colCount, int rowCount, QWidget* parent)
    : QTableWidget(rowCount, colCount, parent), m_colCount(colCount)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::StrongFocus);  // in the tab order between the buttons
    // Tab and Shift+Tab leave the grid for the next control instead of moving from cell to cell.
    setTabKeyNavigation(false);
    setFrameShape(QFrame::NoFrame);
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    for (int r = 0; r < rowCount; ++r)
        for (int c = 0; c < colCount; ++c)
            showCell(c, r);
}

void TStringGrid::setCell(int column, int row, const QString& text)
{
    if (column < 0 || row < 0 || row >= rowCount())
        return;
    m_cells[{row, column}] = text;
    if (column < m_colCount)
        showCell(column, row);
}

QString TStringGrid::cell(int column, int row) const
{
    auto it = m_cells.find({row, column});
    return it == m_cells.end() ? QString() : it->second;
}

void TStringGrid::setColCount(int count)
{
    if (count < 1)
        count = 1;
    m_colCount = count;
    setColumnCount(count);
    for (int c = 0; c < count; ++c) {
        setColumnWidth(c, m_defaultColWidth);
        for (int r = 0; r < rowCount(); ++r)
            showCell(c, r);
    }
}

void TStringGrid::setDefaultColWidth(int width)
{
    m_defaultColWidth = width;
    horizontalHeader()->setDefaultSectionSize(width);
    for (int c = 0; c < columnCount(); ++c)
        setColumnWidth(c, width);
}

void TStringGrid::setDefaultRowHeight(int height)
{
    verticalHeader()->setDefaultSectionSize(height);
    for (int r = 0; r < rowCount(); ++r)
        setRowHeight(r, height);
}

void TStringGrid::showCell(int column, int row)
{
    QTableWidgetItem* item = this->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The fixed row and column look like the toolkit's buttons.
        if (row == 0 || column == 0)
            item->setBackground(palette().button());
        setItem(row, column, item);
    }
    item->setText(cell(column, row));
}
