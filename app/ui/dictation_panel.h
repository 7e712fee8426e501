#pragma once

// The small floating card of a dictation: it follows the engine from starting or loading a
// model, through listening and recognising, to the result or a failure, and offers the few
// actions that make sense at each stage.

#include "app_state.h"
#include "platform/window_service.h"
#include "ui/icons.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace voxate {

class IconButton;
class KeyHint;
class LevelVisualizer;
class ProgressLine;
class StatusOrb;
class TabularText;
class TextBlock;

// The screens the panel moves between, chosen from the state alone.
enum class DictationScreen { loading, listening, recognising, result, error };

// Shows the dictation as `AppState` describes it, and follows every notification of the state.
// Everything on it is derived from the state at that moment; the widgets stay and take the new
// values, so nothing flickers or jumps between stages, and the voice visualizer keeps its
// history for as long as the kind of visualizer stays the same. The whole card moves the window
// when dragged. Nothing here runs a timer while the panel is hidden.
class DictationPanel final : public QWidget {
    Q_OBJECT

public:
    // The card inside the window's transparent margin.
    static constexpr double kRadius = 20;
    static constexpr QMargins kPadding{16, 16, 16, 12};
    // Room the column leaves on its right, under the close button.
    static constexpr int kColumnRightGap = 20;
    static constexpr int kFooterGap = 8;
    static constexpr int kOrbGap = 16;
    // The shadow under the card.
    static constexpr QPointF kShadowOffset{0, 6};
    static constexpr double kShadowBlur = 18;
    static constexpr double kShadowSpread = -2;
    static constexpr int kVisualizerBars = 56;
    static constexpr int kVisualizerMotes = 620;
    static constexpr double kVisualizerHeight = 52;

    DictationPanel(AppState& state, WindowService& window, QWidget* parent = nullptr);
    ~DictationPanel() override;

    // The screen the state calls for: an error first, then starting or loading, recognising, a
    // result or a notice, and otherwise listening.
    static DictationScreen screenFor(const AppState& state);
    DictationScreen screen() const { return _screen; }

    // Elapsed time as minutes and seconds, "mm:ss"; the minutes grow past two digits.
    static QString elapsedText(double seconds);
    // What the loading screen says under its title: the download with its figures in megabytes
    // when its size is known, otherwise why the first start takes a while.
    static QString loadingHint(const std::optional<DownloadProgress>& progress);
    // The text under the footer's right end: the model, and the device in capitals.
    static QString modelCaption(const AppState& state);
    // What the listening screen says while the default model is on its way or failed to come,
    // and another serves meanwhile; empty otherwise.
    static QString arrivalText(const AppState& state);

    // The voice visualizer of the listening screen: a `ParticleField` when the state asks for
    // particles, else a `Waveform`.
    LevelVisualizer* visualizer() const { return _visualizer; }

private:
    class Card;

    // Building steps, each making one part of the view once.
    QWidget* _body();
    QWidget* _loading();
    QWidget* _recording();
    QWidget* _transcribing();
    QWidget* _result();
    QWidget* _error();
    QWidget* _footer();
    IconButton* _iconButton(Icon icon, const QString& tooltip, std::function<void()> action);
    LevelVisualizer* _makeVisualizer(bool particles);

    // Brings every part up to the state.
    void _refresh();
    void _refreshOrb();
    void _refreshLoading();
    void _refreshListening();
    void _refreshResult();
    void _refreshError();
    void _refreshFooter();

    AppState& _state;
    DictationScreen _screen = DictationScreen::listening;

    Card* _card = nullptr;
    IconButton* _close = nullptr;

    QWidget* _bodyWidget = nullptr;
    StatusOrb* _orb = nullptr;
    QWidget* _loadingPage = nullptr;
    QWidget* _listeningPage = nullptr;
    QWidget* _recognisingPage = nullptr;
    QWidget* _resultPage = nullptr;
    QWidget* _errorPage = nullptr;

    TextBlock* _loadingTitle = nullptr;
    TextBlock* _loadingHintText = nullptr;
    ProgressLine* _loadingProgress = nullptr;

    TextBlock* _listeningTitle = nullptr;
    TabularText* _timeText = nullptr;
    QWidget* _arrivalRow = nullptr;
    TextBlock* _arrivalText = nullptr;
    QWidget* _retryButton = nullptr;
    LevelVisualizer* _visualizer = nullptr;
    bool _particles = false;

    TextBlock* _resultText = nullptr;
    TextBlock* _noticeText = nullptr;
    QWidget* _resultActions = nullptr;

    TextBlock* _errorMessage = nullptr;

    QWidget* _recordingActions = nullptr;
    QWidget* _enterHint = nullptr;
    KeyHint* _hotkeyHint = nullptr;
    QWidget* _enterGap = nullptr;
    QWidget* _escHint = nullptr;
    TextBlock* _modelCaption = nullptr;
};

} // namespace voxate
