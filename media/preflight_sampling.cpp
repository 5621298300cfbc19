/*
 * Checks that a video device decodes H.264 in hardware and that the NV12 slices it fills can be
 * sampled correctly. Two clip pictures are decoded into slices of a texture pool; each is then
 * copied into three plane textures, drawn into a single pixel and read back for comparison with
 * the clip's expected bytes. The first failing step ends the run, and its number, 21 to 33, is
 * handed to make_preflight_failure. The GL objects of a pass belong to SamplingPass, which frees
 * them on success and on early exit alike.
 */
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "media/startup_preflight.h"
#include "sys/gl_faults.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvane::media {

QString preflight_runtime_dir();

namespace {

// The full-screen triangle and a sampler that returns (y, u, v, 1) from the
// centres of the planes.
const char* const kVertexShader = R"(#version 330 core
void main()
{
    int id = gl_VertexID;
    gl_Position = vec4(float(((id << 1) & 2) * 2 - 1), float((id & 2) * -2 + 1), 0.0, 1.0);
}
)";

// On a plane with even sides the point (0.5, 0.5) is the corner shared by the four middle texels,
// so linear filtering returns their average. In a plane 720 wide it lies between texels 359 and
// 360. The planes have the pool's size, so this is the centre of the pool surface, which may be
// larger than the picture.
const char* const kPixelShader = R"(#version 330 core
uniform sampler2D y;
uniform sampler2D u;
uniform sampler2D v;
out vec4 color;
void main()
{
    vec2 centre = vec2(0.5, 0.5);
    color = vec4(texture(y, centre).r, texture(u, centre).r, texture(v, centre).r, 1.0);
}
)";

// GL objects of one picture's sampling pass, all released together.
struct SamplingPass {
    QOpenGLExtraFunctions* f = nullptr;
    GLuint planes[3] = {0, 0, 0};
    GLuint vertex = 0;
    GLuint pixel = 0;
    GLuint program = 0;
    GLuint sampler = 0;
    GLuint output = 0;
    GLuint framebuffer = 0;
    GLuint staging = 0;
    GLuint vertex_array = 0;
    GLuint default_framebuffer = 0;

    // Runs at the end of each loop turn, including a break, and calls through f without a test, so
    // f has to be set right after construction and the context must still be current. Bindings are
    // cleared first because a program in use is only marked for deletion until it stops being
    // current.
    ~SamplingPass()
    {
        f->glUseProgram(0);
        for (GLuint unit = 0; unit < 3; ++unit)
            f->glBindSampler(unit, 0);
        f->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        f->glBindFramebuffer(GL_FRAMEBUFFER, default_framebuffer);
        f->glBindVertexArray(0);
        if (staging)
            f->glDeleteBuffers(1, &staging);
        if (framebuffer)
            f->glDeleteFramebuffers(1, &framebuffer);
        if (output)
            f->glDeleteTextures(1, &output);
        if (sampler)
            f->glDeleteSamplers(1, &sampler);
        if (program)
            f->glDeleteProgram(program);
        if (vertex)
            f->glDeleteShader(vertex);
        if (pixel)
            f->glDeleteShader(pixel);
        if (vertex_array)
            f->glDeleteVertexArrays(1, &vertex_array);
        // Needs no test like the others: glDeleteTextures ignores names that are 0.
        f->glDeleteTextures(3, planes);
    }
};

// Returns 0 when compilation fails, after deleting the shader object, so a caller has nothing to
// release and can test the name alone.
GLuint compile(QOpenGLExtraFunctions* f, GLenum type, const char* source)
{
    GLuint shader = f->glCreateShader(type);
    f->glShaderSource(shader, 1, &source, nullptr);
    f->glCompileShader(shader);
    GLint ok = 0;
    f->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        f->glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// kHrOk when GL reported no error since the last call, else a failure code.
std::int32_t gl_result(QOpenGLExtraFunctions* f, const char* fault)
{
    // A code injected for this named point wins and leaves GL's own error flag unread. Callers
    // treat any nonzero result as failure, which relies on kHrOk being 0.
    if (std::int32_t hr = sys::gl_fault(fault))
        return hr;
    return f->glGetError() == GL_NO_ERROR ? sys::kHrOk : sys::kHrFail;
}

QString bgra_text(const std::array<int, 4>& c)
{
    return QStringLiteral("%1,%2,%3,%4").arg(c[0]).arg(c[1]).arg(c[2]).arg(c[3]);
}

}  // namespace

DeviceCheck preflight_decode_and_sample(const std::shared_ptr<D3d11VideoDevice>& probe,
                                        core::ClientException& exception)
{
    using sys::gl_fault;
    // Failures without a GL or device code pass hr 0, so the step number and the text are what
    // tell them apart.
    auto fail = [&](const QString& text, std::int32_t hr, int step) {
        return make_preflight_failure(text, DeviceCheck::failed, hr, step, exception);
    };
    const PreflightClip clip = preflight_clip();

    // 21: decode both pictures into slices of the probe's own pool.
    auto runtime = std::make_shared<FfmpegRuntime>();
    if (!runtime->load(preflight_runtime_dir()))
        return fail(QStringLiteral("启动预检 FFmpeg 初始化失败：%1").arg(runtime->error_text()), 0, 21);
    // The decoder works through a reference to the runtime, so runtime is declared first and
    // outlives it. Under the preflight_software_decoder fault no device is passed, and a picture
    // that is not a frame of the probe is rejected by the checks below.
    auto decoder = std::make_unique<H264Decoder>(*runtime, gl_fault("preflight_software_decoder") ? nullptr : probe);
    if (!decoder->error_text().isEmpty())
        return fail(QStringLiteral("启动预检 H.264 硬解初始化失败：%1").arg(decoder->error_text()), 0, 21);
    // Declared outside the decode loop so that both pictures stay referenced until sampling has
    // finished; a slice whose frame was let go could be reused by the decoder.
    NativeVideoFrame frames[2];
    int slices[2] = {-1, -1};
    int array_sizes[2] = {0, 0};
    const sys::Nv12Pool* pools[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
        // A clip with fewer than two units yields an empty packet here instead of an index past
        // the end.
        const QByteArray unit = size_t(k) < clip.units.size() ? QByteArray(clip.units[size_t(k)].constData(),
                                                                           clip.units[size_t(k)].size())
                                                              : QByteArray();
        DecodeReport report;
        if (!decoder->decode_to_texture(reinterpret_cast<const std::uint8_t*>(unit.constData()), unit.size(),
                                        frames[k], &report))
            return fail(QStringLiteral("启动预检 H.264 帧%1解码失败：%2（步骤=%3，send=%4，receive=%5）")
                            .arg(k)
                            .arg(report.message)
                            .arg(QLatin1String(report.step ? report.step : ""))
                            .arg(report.send_result)
                            .arg(report.receive_result),
                        0, 21);
        const NativeVideoFrame& frame = frames[k];
        // The size is fixed at 720 x 1280, so a replacement clip with other dimensions needs this
        // line changed as well. Comparing frame.device with probe rejects a picture decoded on
        // another device even if its format matches.
        if (!frame.frame || frame.format != AV_PIX_FMT_D3D11 || frame.device != probe || frame.width != 720 ||
            frame.height != 1280 || (report.frame_flags & 1) || report.decode_error_flags != 0)
            return fail(QStringLiteral("启动预检 H.264 帧%1不是完整的当前设备硬解帧").arg(k), 0, 21);
        // FFmpeg's D3D11 frames carry the texture in data[0] and the array index, stored as a
        // pointer-sized integer, in data[1]. Here data[0] is read as an Nv12Pool.
        auto* pool = reinterpret_cast<const sys::Nv12Pool*>(frame.frame->data[0]);
        const int slice = int(reinterpret_cast<std::intptr_t>(frame.frame->data[1]));
        const sys::GlVideoDevice* owner = gl_fault("preflight_foreign_texture") ? nullptr : probe->device.get();
        // The pool may be larger than the picture but not smaller. The slice must lie in 0 to
        // count - 1, since it is used below as a texture layer without another check.
        if (!pool || pool->owner != owner || pool->width < frame.width || pool->height < frame.height || slice < 0 ||
            slice >= pool->count)
            return fail(QStringLiteral("启动预检 H.264 帧%1的 NV12 纹理或切片无效").arg(k), 0, 21);
        slices[k] = slice;
        array_sizes[k] = pool->count;
        pools[k] = pool;
        if (k == 1 && gl_fault("preflight_same_slice"))
            slices[1] = slices[0];  // as from a decoder that put both pictures into one surface
    }
    // Both indices are already known to be 0 or more, so two different ones include a nonzero one.
    // Slices 0 and 1 pass, while 0 and 0 fail: with layer 0 alone, sampling that ignored the slice
    // index would go unnoticed.
    if (slices[0] == slices[1])
        return fail(QStringLiteral("启动预检 H.264 两帧未占用不同且包含非零下标的切片"), 0, 21);

    // 22-33: sample both planes' centres of each picture on the GPU.
    sys::GlVideoDevice& gl = *probe->device;
    if (!gl.make_current())
        return fail(QStringLiteral("NV12 采样纹理创建失败"), sys::kHrDeviceRemoved, 22);
    QOpenGLExtraFunctions* f = gl.context()->extraFunctions();
    // The loop runs only while the state is ready, so a default-built DeviceCheck has to start out
    // ready for any picture to be sampled.
    DeviceCheck outcome;
    for (int pic = 0; pic < 2 && outcome.state == DeviceCheck::ready; ++pic) {
        // Held for the whole pass of one picture. The lock is declared before pass, so the GL
        // objects are deleted while the mutex is still held.
        std::lock_guard<std::recursive_mutex> lock(probe->mutex);
        // Empties errors left by earlier GL work in this context; otherwise the first gl_result
        // below would blame them on step 22.
        while (f->glGetError() != GL_NO_ERROR) {
        }
        const sys::Nv12Pool& pool = *pools[pic];
        SamplingPass pass;
        pass.f = f;
        pass.default_framebuffer = gl.context()->defaultFramebufferObject();

        f->glGenTextures(3, pass.planes);
        // Chroma has half the luma size in both directions: a 720 x 1280 pool gives 360 x 640 for
        // u and v.
        const int sizes[3][2] = {{pool.width, pool.height}, {pool.width / 2, pool.height / 2},
                                 {pool.width / 2, pool.height / 2}};
        for (int p = 0; p < 3; ++p) {
            f->glBindTexture(GL_TEXTURE_2D, pass.planes[p]);
            f->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, sizes[p][0], sizes[p][1], 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
            // Only level 0 is allocated. Without this limit the default mipmapping filter would
            // make the texture incomplete, and glCopyImageSubData rejects incomplete textures.
            f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        }
        f->glBindTexture(GL_TEXTURE_2D, 0);
        if (std::int32_t hr = gl_result(f, "sample_texture")) {
            outcome = fail(QStringLiteral("NV12 采样纹理创建失败"), hr, 22);
            break;
        }
        const GLuint sources[3] = {pool.luma, pool.u, pool.v};
        // Has to come before the copies, which are the first GL reads of this slice.
        sys::GlVideoDevice::wait_for_slice(pool, slices[pic]);
        // The slice index is the source z offset, so exactly one array layer is copied, into layer
        // 0 of a plain 2D texture. This is where a wrong index would bring in the other picture.
        for (int p = 0; p < 3; ++p)
            f->glCopyImageSubData(sources[p], GL_TEXTURE_2D_ARRAY, 0, 0, 0, slices[pic], pass.planes[p], GL_TEXTURE_2D,
                                  0, 0, 0, 0, sizes[p][0], sizes[p][1], 1);
        if (std::int32_t hr = gl_result(f, "plane_views")) {
            outcome = fail(QStringLiteral("NV12 平面视图创建失败"), hr, 23);
            break;
        }
        pass.vertex = gl_fault("vertex_compile") ? 0 : compile(f, GL_VERTEX_SHADER, kVertexShader);
        if (!pass.vertex) {
            // The injected code is reported if there is one; a real compile error has none and
            // falls back to kHrFail.
            outcome = fail(QStringLiteral("NV12 预检顶点程序编译失败"), sys::gl_fault("vertex_compile") ?: sys::kHrFail, 24);
            break;
        }
        pass.pixel = gl_fault("pixel_compile") ? 0 : compile(f, GL_FRAGMENT_SHADER, kPixelShader);
        if (!pass.pixel) {
            outcome = fail(QStringLiteral("NV12 预检采样程序编译失败"), sys::gl_fault("pixel_compile") ?: sys::kHrFail, 25);
            break;
        }
        pass.program = f->glCreateProgram();
        f->glAttachShader(pass.program, pass.vertex);
        f->glAttachShader(pass.program, pass.pixel);
        f->glLinkProgram(pass.program);
        GLint linked = 0;
        f->glGetProgramiv(pass.program, GL_LINK_STATUS, &linked);
        std::int32_t hr = linked ? gl_result(f, "vertex_create") : sys::kHrFail;
        if (hr) {
            outcome = fail(QStringLiteral("NV12 预检顶点程序创建失败"), hr, 26);
            break;
        }
        // glUniform1i writes to the program in use, so this comes first. Units 0, 1 and 2 must
        // match the order in which planes are bound before the draw.
        f->glUseProgram(pass.program);
        f->glUniform1i(f->glGetUniformLocation(pass.program, "y"), 0);
        f->glUniform1i(f->glGetUniformLocation(pass.program, "u"), 1);
        f->glUniform1i(f->glGetUniformLocation(pass.program, "v"), 2);
        if ((hr = gl_result(f, "pixel_create"))) {
            outcome = fail(QStringLiteral("NV12 预检采样程序创建失败"), hr, 27);
            break;
        }
        // While bound to a unit, a sampler object overrides the texture's own filter and wrap
        // settings, so the plane textures need none.
        f->glGenSamplers(1, &pass.sampler);
        f->glSamplerParameteri(pass.sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glSamplerParameteri(pass.sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glSamplerParameteri(pass.sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glSamplerParameteri(pass.sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f->glSamplerParameteri(pass.sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        if ((hr = gl_result(f, "sampler"))) {
            outcome = fail(QStringLiteral("NV12 预检采样器创建失败"), hr, 28);
            break;
        }
        f->glGenTextures(1, &pass.output);
        f->glBindTexture(GL_TEXTURE_2D, pass.output);
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        f->glBindTexture(GL_TEXTURE_2D, 0);
        if ((hr = gl_result(f, "output_texture"))) {
            outcome = fail(QStringLiteral("BGRA 合成纹理创建失败"), hr, 29);
            break;
        }
        f->glGenFramebuffers(1, &pass.framebuffer);
        f->glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pass.output, 0);
        hr = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? gl_result(f, "output_view")
                                                                                     : sys::kHrFail;
        if (hr) {
            outcome = fail(QStringLiteral("NV12 预检输出视图创建失败"), hr, 30);
            break;
        }

        f->glViewport(0, 0, 1, 1);
        // The output texture is never cleared and starts with undefined contents; blending left on
        // would mix them into the result.
        f->glDisable(GL_BLEND);
        f->glDisable(GL_DEPTH_TEST);
        // A core profile refuses to draw without a bound vertex array, even though the shader
        // reads no attributes.
        f->glGenVertexArrays(1, &pass.vertex_array);
        f->glBindVertexArray(pass.vertex_array);
        for (int p = 0; p < 3; ++p) {
            f->glActiveTexture(GLenum(GL_TEXTURE0 + p));
            f->glBindTexture(GL_TEXTURE_2D, pass.planes[p]);
            f->glBindSampler(GLuint(p), pass.sampler);
        }
        // The vertex shader turns ids 0, 1 and 2 into (-1, 1), (3, 1) and (-1, -3), a triangle
        // that covers the whole viewport and so the one pixel.
        f->glDrawArrays(GL_TRIANGLES, 0, 3);
        // Counts down so that unit 0 is the active one afterwards.
        for (int p = 2; p >= 0; --p) {
            f->glActiveTexture(GLenum(GL_TEXTURE0 + p));
            f->glBindTexture(GL_TEXTURE_2D, 0);
        }

        f->glGenBuffers(1, &pass.staging);
        f->glBindBuffer(GL_PIXEL_PACK_BUFFER, pass.staging);
        f->glBufferData(GL_PIXEL_PACK_BUFFER, 4, nullptr, GL_STREAM_READ);
        if ((hr = gl_result(f, "staging"))) {
            outcome = fail(QStringLiteral("NV12 初始化验证纹理创建失败"), hr, 31);
            break;
        }
        f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // With a pixel pack buffer bound, the last argument is an offset into it, so nullptr means
        // byte 0 and not client memory. The read_rgba fault swaps the first and third bytes, which
        // the comparison should then notice if they differ.
        f->glReadPixels(0, 0, 1, 1, gl_fault("read_rgba") ? GL_RGBA : GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        const auto* mapped = static_cast<const std::uint8_t*>(f->glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, 4, GL_MAP_READ_BIT));
        hr = mapped ? gl_result(f, "readback") : sys::kHrFail;
        if (hr) {
            if (mapped)
                f->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            outcome = fail(QStringLiteral("NV12 初始化采样验证失败"), hr, 32);
            break;
        }
        // Copied before the unmap, after which mapped is no longer valid.
        const std::array<int, 4> actual = {mapped[0], mapped[1], mapped[2], mapped[3]};
        f->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        // A picture without an expected entry gets -1 in each channel. Bytes read back are 0 to
        // 255, so the difference is at least 1 and the check fails instead of passing by default.
        const std::array<int, 4> expected =
            size_t(pic) < clip.expected.size() ? clip.expected[size_t(pic)] : std::array<int, 4>{-1, -1, -1, -1};
        int max_error = 0;
        for (int c = 0; c < 4; ++c)
            max_error = std::max(max_error, std::abs(actual[size_t(c)] - expected[size_t(c)]));
        // There is no tolerance: expected {128, 128, 100, 255} against actual {128, 128, 101, 255}
        // gives a max_error of 1 and fails.
        const bool correct = max_error == 0;
        // The shader writes y, u, v and 1 to red, green, blue and alpha, and the read is in BGRA
        // order. So nv12_b holds V, nv12_g holds U, nv12_r holds Y and nv12_a is 255. The fields
        // are filled on success too, and the second picture overwrites the first.
        exception.nv12_b = actual[0];
        exception.nv12_g = actual[1];
        exception.nv12_r = actual[2];
        exception.nv12_a = actual[3];
        exception.nv12_wrong_pixels = correct ? 0 : 1;
        exception.nv12_max_error = max_error;
        qInfo().noquote() << "[media-preflight] nv12_source=hardware_h264 nv12_sampler=linear frame_index=" << pic
                          << "source_slice=" << slices[pic] << "source_array_size=" << array_sizes[pic]
                          << "adapter=" << probe->description << "vendor_id=" << gl.info().vendor_id
                          << "device_id=" << gl.info().device_id << "feature_level=" << gl.info().feature_level
                          << "actual_bgra=" << bgra_text(actual) << "expected_bgra=" << bgra_text(expected)
                          << "correct=" << (correct ? "true" : "false");
        if (!correct)
            outcome = fail(QStringLiteral("真实 H.264 NV12 数组切片或双平面采样结果错误，frame=%1 slice=%2")
                               .arg(pic)
                               .arg(slices[pic]),
                           0, 33);
    }
    // Reached after a break as well. It has to follow the loop, because the destructor of pass
    // still needs the current context.
    gl.done_current();
    return outcome;
}

}  // namespace orvane::media
