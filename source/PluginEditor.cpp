#include "PluginEditor.h"

DirevEditor::DirevEditor (DirevProcessor& p) : AudioProcessorEditor (p), proc (p)
{
    setSize (1060, 400);
}

DirevEditor::~DirevEditor() = default;

void DirevEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff0c0c0e)); }
void DirevEditor::resized() {}
