// Result grid: a string grid with one fixed column and one fixed row that stores text in
// every column, also at or beyond its column count, and shows only the columns in use.
#pragma once

#include <QString>
#include <QTableWidget>
#include <map>
#include <utility>

class TStringGrid : public QTableWidget {
    Q_OBJECT
public:
    TStringGrid(int colCount, int rowCount, QWidget* parent = nullptr);

    void setCell(int column, int row, const QString& text);
    QString cell(int column, int row) const;

    int colCount() const { return m_colCount; }
    void setColCount(int count);
    void setDefaultColWidth(int width);
    void setDefaultRowHeight(int height);

private:
    void showCell(int column, int row);

    int m_colCount;
    int m_defaultColWidth = 64;
    std::map<std::pair<int, int>, QString> m_cells;  // (row, column) -> text
};
