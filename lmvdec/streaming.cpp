// Streaming overrides of the decoder filter. This first version starts and
// stops the decode context and handles quality messages, flushes and
// segments; samples are taken and not yet decoded.
#include "filter.h"

HRESULT VideoDecoderFilter::StartStreaming() {
    CAutoLock lock(&m_csFilter);
    if (!m_context)
        return S_OK;
    m_streamHeaderParsed = false;
    try {
        return m_context->Begin(InputHeader(), OutputHeader());
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT VideoDecoderFilter::StopStreaming() {
    CAutoLock lock(&m_csFilter);
    CAutoLock receive(&m_csReceive);
    if (m_context)
        m_context->Reset();
    return S_OK;
}

HRESULT VideoDecoderFilter::AlterQuality(Quality q) {
    if (!m_context)
        return S_FALSE;
    m_context->AlterQuality(q);
    return S_OK;
}

HRESULT VideoDecoderFilter::Receive(IMediaSample*) { return S_OK; }

HRESULT VideoDecoderFilter::EndOfStream() { return CTransformFilter::EndOfStream(); }

HRESULT VideoDecoderFilter::EndFlush() {
    CAutoLock receive(&m_csReceive);
    if (m_context)
        m_context->RestartAt(0);
    return CTransformFilter::EndFlush();
}

HRESULT VideoDecoderFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CAutoLock receive(&m_csReceive);
    return CTransformFilter::NewSegment(start, stop, rate);
}

HRESULT VideoDecoderFilter::ProcessOutput() { return S_OK; }

HRESULT VideoDecoderFilter::PrepareOutputSample(IMediaSample** sample, REFERENCE_TIME, bool) {
    if (sample)
        *sample = nullptr;
    return E_NOTIMPL;
}

HRESULT VideoDecoderFilter::Configure() {
    if (m_context)
        m_context->Configure(InputHeader(), OutputHeader(), GetTargetRect(m_outputType));
    return S_OK;
}
