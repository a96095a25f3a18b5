// The capture layer's texts in German, for the windows: the component and its drivers keep
// English texts, which a teacher should not read.
#pragma once

#include <QString>

// The German text for a failure text of the capture component (TAudioIn::errorText()): the
// driver's result texts, the component's own texts, "Error starting wave record: " with the
// driver's text after it. An unknown text is named as the recording's failure, quoted.
QString aufnahmeTextDeutsch(const QString& englisch);
