/*
 * Checks how session devices are handed out from one probe device: four slots in turn, each tied
 * to an execution thread and remembered only weakly by the probe. Failure cases arm a named fault
 * or mark a device removed, then compare the state, the exact detail text and next_session_slot,
 * which shows whether the turn moved on. The fixture starts the execution threads before it
 * attaches the probe to one, and takes both down in reverse. The last tests pass picture slices
 * between two devices' contexts and pin down which free slice is reused first.
 */
#include "media/d3d11_video_device.h"
#include "media/video_execution.h"
#include "sys/gl_faults.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace orvane::media;
namespace sys = orvane::sys;

namespace {

// Every test gets a probe device and the execution threads; both go away
// afterwards so the next test starts from nothing.
class SessionDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Armed faults are shared state outside the fixture, so a leftover one could break the
        // creation of the probe.
        sys::clear_gl_faults();
        execution_ = start_video_execution(qApp);
        DeviceCheck made = create_probe_device();
        ASSERT_EQ(made.state, DeviceCheck::ready) << made.detail.toStdString();
        probe_ = made.device;
        // Needs the threads started above. A failed assertion in SetUp keeps the test body from
        // running.
        ASSERT_TRUE(attach_to_execution_thread(*probe_));
    }
    void TearDown() override
    {
        sys::clear_gl_faults();
        // The probe goes while its execution thread still runs. Devices held in a test's local
        // variables are already gone, since the body has returned.
        probe_.reset();
        // Deleting the owner stops the threads, which lets the next SetUp start new ones.
        delete execution_;
    }

    QObject* execution_ = nullptr;
    std::shared_ptr<D3d11VideoDevice> probe_;
};

}  // namespace

// The code is appended as eight hex digits of the unsigned 32-bit value: 0x5 becomes 0x00000005,
// and the negative kHrNoInterface reads 0x80004002. A code of 0 adds nothing to the message.
TEST(DeviceFailure, DetailText)
{
    struct Case {
        std::int32_t hr;
        QString detail;
    } cases[] = {
        {sys::kHrUnsupported, QStringLiteral("m，HRESULT=0x887a0004")},
        {sys::kHrNoInterface, QStringLiteral("m，HRESULT=0x80004002")},
        {0x5, QStringLiteral("m，HRESULT=0x00000005")},
        {0, QStringLiteral("m")},
    };
    for (const auto& c : cases) {
        DeviceCheck check;
        // A device is put in first so that the test can see the failure drop it; a failed check
        // must not carry one.
        check.device = std::make_shared<D3d11VideoDevice>();
        make_device_failure(check, DeviceCheck::failed, QStringLiteral("m"), c.hr);
        EXPECT_EQ(check.detail, c.detail);
        EXPECT_EQ(check.state, DeviceCheck::failed);
        EXPECT_EQ(check.device, nullptr);
        EXPECT_FALSE(check.exception.has_value());
    }
}

// Uses no fixture, because it has to look at the state before the threads start and after their
// owner is deleted.
TEST(VideoExecutionThreads, ExistOnlyWhileTheOwnerLives)
{
    EXPECT_EQ(video_execution_context(2), nullptr);
    QObject* execution = start_video_execution(qApp);
    // A second start hands back the existing owner instead of making another set of threads.
    EXPECT_EQ(start_video_execution(qApp), execution);
    std::set<QThread*> threads;
    for (std::uint64_t i = 0; i < 4; ++i) {
        QObject* context = video_execution_context(i);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->thread()->objectName(), QStringLiteral("D3D11 video presentation and screenshot"));
        EXPECT_TRUE(context->thread()->isRunning());
        QThread* ran_on = nullptr;
        // The call returns after the function has run, which is why it may write to a local
        // variable that is read on the next line.
        ASSERT_TRUE(run_on_execution_thread(i, [&] { ran_on = QThread::currentThread(); }));
        EXPECT_EQ(ran_on, context->thread());
        threads.insert(context->thread());
    }
    EXPECT_EQ(threads.size(), 4u);
    // An index past the last slot gives null here; it does not wrap round to slot 0.
    EXPECT_EQ(video_execution_context(4), nullptr);

    // Work queued before the owner goes runs before its thread stops; the
    // slots stop from 3 down to 0.
    std::mutex m;
    // Slot i adds i when its queued work runs and 10 + i when its thread finishes, so one list
    // shows both kinds of event in order.
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) {
        QMetaObject::invokeMethod(video_execution_context(std::uint64_t(i)), [&, i] {
            // The delay makes it likely that work is still pending when the owner is deleted,
            // which is the case under test.
            QThread::msleep(50);
            std::lock_guard<std::mutex> lock(m);
            order.push_back(i);
        });
        // Connected without a receiver object, so the function runs directly on the finishing
        // thread; hence the lock inside it.
        QObject::connect(video_execution_context(std::uint64_t(i))->thread(), &QThread::finished,
                         [&, i] {
                             std::lock_guard<std::mutex> lock(m);
                             order.push_back(10 + i);
                         });
    }
    // Returns once the threads have stopped, so the list can be read below without the mutex.
    delete execution;
    EXPECT_EQ(video_execution_context(0), nullptr);
    ASSERT_EQ(order.size(), 8u);
    // Each slot's queued work precedes its stop, and the stops run 3, 2, 1, 0.
    std::vector<int> stops;
    // An order of 0, 1, 2, 3, 13, 12, 11, 10 leaves 3, 2, 1, 0 here. The work of different slots
    // runs in parallel, so its order between slots is left unchecked.
    for (int v : order)
        if (v >= 10)
            stops.push_back(v - 10);
    EXPECT_EQ(stops, (std::vector<int>{3, 2, 1, 0}));
    for (int i = 0; i < 4; ++i) {
        auto work = std::find(order.begin(), order.end(), i);
        auto stop = std::find(order.begin(), order.end(), 10 + i);
        EXPECT_LT(work, stop);
    }
}

TEST_F(SessionDevices, FiveAcquisitionsCycleThroughFourDevices)
{
    // Holding the devices matters: the probe keeps only weak references, so a slot whose device
    // was dropped would get a new one and the fifth acquisition could not match the first.
    std::vector<std::shared_ptr<D3d11VideoDevice>> held;
    for (int n = 0; n < 5; ++n) {
        DeviceCheck got = acquire_session_device(*probe_);
        ASSERT_EQ(got.state, DeviceCheck::ready) << got.detail.toStdString();
        EXPECT_EQ(got.detail, QStringLiteral("GPU 会话设备组已分配"));
        // The fifth acquisition, n = 4, comes back to slot 0, since 4 % 4 is 0.
        EXPECT_EQ(got.device->execution_index, std::uint64_t(n % 4));
        EXPECT_EQ(got.device->description, probe_->description);
        held.push_back(got.device);
    }
    EXPECT_EQ(held[4], held[0]);
    std::set<QOpenGLContext*> contexts;
    for (int i = 0; i < 4; ++i) {
        auto& device = held[size_t(i)];
        contexts.insert(device->device->context());
        EXPECT_NE(device->device->context(), probe_->device->context());
        // The context lives in, and becomes current only on, its slot's thread.
        EXPECT_EQ(device->device->thread(), video_execution_context(std::uint64_t(i))->thread());
        bool current_there = false;
        ASSERT_TRUE(run_on_execution_thread(std::uint64_t(i), [&] {
            // Qt lets a context become current only on the thread it lives in, so the check has to
            // run on the slot's own thread.
            current_there = device->device->make_current() && QOpenGLContext::currentContext() == device->device->context();
            device->device->done_current();
        }));
        EXPECT_TRUE(current_there);
        // Asked from the test's thread, where this context was not made current.
        EXPECT_FALSE(device->device->is_current());
    }
    EXPECT_EQ(contexts.size(), 4u);
}

TEST_F(SessionDevices, CreationStepFailuresLeaveTheSlotForTheNextTry)
{
    // Each row fails one step of the creation of a device. Rows with an hr of 1 expect a text
    // without an HRESULT, as those steps have no code to report.
    struct Case {
        const char* fault;
        std::int32_t hr;
        QString detail;
    } cases[] = {
        {"device_removed", sys::kHrDeviceRemoved, QStringLiteral("启动 GPU 设备已失效，HRESULT=0x887a0005")},
        {"parent_device", sys::kHrNoInterface, QStringLiteral("会话父 DXGI 设备获取失败，HRESULT=0x80004002")},
        {"parent_adapter", sys::kHrFail, QStringLiteral("会话实际 GPU 适配器读取失败，HRESULT=0x80004005")},
        {"session_create_device_export", 1, QStringLiteral("会话 D3D11CreateDevice 导出缺失")},
        {"create_device", sys::kHrUnsupported, QStringLiteral("会话硬件 D3D11 设备创建失败，HRESULT=0x887a0004")},
        {"feature_level", 1, QStringLiteral("会话 GPU 设备未独立创建或 feature level 改变")},
        {"video_device", sys::kHrNoInterface, QStringLiteral("会话 D3D11 视频设备接口获取失败，HRESULT=0x80004002")},
        {"video_context", sys::kHrNoInterface, QStringLiteral("会话 D3D11 视频上下文接口获取失败，HRESULT=0x80004002")},
        {"dxgi_device", sys::kHrFail, QStringLiteral("会话 DXGI 设备获取失败，HRESULT=0x80004005")},
        {"adapter", sys::kHrFail, QStringLiteral("会话实际 GPU 适配器获取失败，HRESULT=0x80004005")},
        {"adapter_desc", sys::kHrFail, QStringLiteral("会话实际 GPU 信息读取失败，HRESULT=0x80004005")},
        {"adapter_identity", 1, QStringLiteral("会话设备未使用启动探针的实际 GPU")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        sys::arm_gl_fault(c.fault, c.hr);
        DeviceCheck got = acquire_session_device(*probe_);
        // Disarmed before the checks, so the next row meets only its own fault.
        sys::disarm_gl_fault(c.fault);
        EXPECT_EQ(got.state, DeviceCheck::failed);
        EXPECT_EQ(got.detail, c.detail);
        EXPECT_EQ(got.device, nullptr);
        // A failed creation does not use up the turn, so the next row tries slot 0 again.
        EXPECT_EQ(probe_->next_session_slot, 0u);
    }
    for (const char* fault : {"session_d3d11_library", "session_dcomp_library"}) {
        sys::arm_gl_fault(fault, 1);
        DeviceCheck got = acquire_session_device(*probe_);
        sys::disarm_gl_fault(fault);
        EXPECT_EQ(got.state, DeviceCheck::failed);
        // The middle of this text comes from the library loader and differs between systems, so
        // only the fixed parts and the path are compared.
        EXPECT_TRUE(got.detail.startsWith(QStringLiteral("会话 ")) && got.detail.contains(QStringLiteral("加载失败：")))
            << got.detail.toStdString();
        EXPECT_TRUE(got.detail.contains(QStringLiteral("/nonexistent/")));
    }
    DeviceCheck got = acquire_session_device(*probe_);
    ASSERT_EQ(got.state, DeviceCheck::ready);
    // With the faults gone, the slot that failed in every case above is the one filled.
    EXPECT_EQ(got.device->execution_index, 0u);
}

TEST_F(SessionDevices, GroupKeepsNothingAlive)
{
    auto first = acquire_session_device(*probe_).device;
    // Only the temporary result owned this device, so it is destroyed at the end of the statement
    // and the weak pointer is already expired on the next line.
    std::weak_ptr<D3d11VideoDevice> second = acquire_session_device(*probe_).device;
    EXPECT_TRUE(second.expired());
    // These two acquisitions take the turns of slots 2 and 3, which brings the next one round to
    // slot 0, where the held device still lives.
    acquire_session_device(*probe_);
    acquire_session_device(*probe_);
    EXPECT_EQ(acquire_session_device(*probe_).device, first);
    auto again = acquire_session_device(*probe_);  // slot 1: a new device
    ASSERT_EQ(again.state, DeviceCheck::ready);
    EXPECT_EQ(again.device->execution_index, 1u);
}

TEST_F(SessionDevices, RemovedDeviceFailsItsSlotWhileHeld)
{
    auto first = acquire_session_device(*probe_).device;
    first->device->mark_removed();
    // Uses up slots 1 to 3, so the next turn falls on slot 0 and its removed device.
    for (int i = 0; i < 3; ++i)
        acquire_session_device(*probe_);
    // Tried twice to show that the failure repeats: the turn stays at slot 0 and does not skip to
    // a working slot.
    for (int n = 0; n < 2; ++n) {
        DeviceCheck got = acquire_session_device(*probe_);
        EXPECT_EQ(got.state, DeviceCheck::failed);
        EXPECT_EQ(got.detail, QStringLiteral("GPU 会话设备组已失效，HRESULT=0x887a0005"));
        EXPECT_EQ(probe_->next_session_slot, 0u);
    }
    // This was the last owner, so slot 0 becomes empty and the next acquisition can create a fresh
    // device there.
    first.reset();
    DeviceCheck got = acquire_session_device(*probe_);
    EXPECT_EQ(got.state, DeviceCheck::ready);
}

TEST_F(SessionDevices, NoUsableGlLeavesTheGroupUnchanged)
{
    sys::arm_gl_fault("create_device", sys::kHrUnsupported);
    DeviceCheck got = acquire_session_device(*probe_);
    EXPECT_EQ(got.state, DeviceCheck::failed);
    EXPECT_EQ(got.detail, QStringLiteral("会话硬件 D3D11 设备创建失败，HRESULT=0x887a0004"));
    EXPECT_EQ(probe_->next_session_slot, 0u);
    // Besides the unchanged turn, no half-made device may remain in the slot.
    EXPECT_TRUE(probe_->session_slots[0].expired());
}

// Tells two kinds of refusal apart: unsupported means that the profile or size is not offered, as
// with profile 110 or a width of 100000, while failed means that there was no answer, because the
// size is still unknown or the query itself broke.
TEST_F(SessionDevices, CodedSizeCheck)
{
    struct Case {
        QSize size;
        int profile;
        const char* fault;
        int state;
        QString detail;
    } cases[] = {
        {QSize(), 578, nullptr, DeviceCheck::failed, QStringLiteral("实际 H.264 编码尺寸尚未确定")},
        {QSize(720, 1280), 578, nullptr, DeviceCheck::ready,
         QStringLiteral("实际配置 720×1280 profile=578 通过硬件尺寸查询；码流解码仍须验证")},
        {QSize(720, 1280), 100, nullptr, DeviceCheck::ready,
         QStringLiteral("实际配置 720×1280 profile=100 通过硬件尺寸查询；码流解码仍须验证")},
        {QSize(720, 1280), 110, nullptr, DeviceCheck::unsupported,
         QStringLiteral("当前 NV12 硬解路线不支持 H.264 profile=110")},
        {QSize(100000, 1280), 66, nullptr, DeviceCheck::unsupported, QStringLiteral("硬件没有 100000×1280 H.264/NV12 配置")},
        {QSize(720, 1280), 66, "decoder_config_count", DeviceCheck::failed,
         QStringLiteral("实际 H.264 编码尺寸检查失败，HRESULT=0x80004005")},
    };
    for (const auto& c : cases) {
        if (c.fault)
            sys::arm_gl_fault(c.fault, sys::kHrFail);
        DeviceCheck got = probe_->check_coded_size(c.size, c.profile);
        // Clearing is harmless for rows without a fault and keeps the last row's fault out of
        // later checks.
        sys::clear_gl_faults();
        EXPECT_EQ(got.state, c.state) << c.detail.toStdString();
        EXPECT_EQ(got.detail, c.detail);
        // Null for ready results as well: this check only reports on the probe and hands out no
        // device.
        EXPECT_EQ(got.device, nullptr);
    }
}

TEST(DeviceLock, NestsOnOneThreadAndExcludesOthers)
{
    D3d11VideoDevice device;
    device.lock();
    // The second lock on the same thread must not block, and it has to be matched by a second
    // unlock before another thread can enter.
    device.lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        device.lock();
        entered = true;
        device.unlock();
    });
    // Gives the other thread time to reach lock(), where it should be waiting.
    QThread::msleep(100);
    EXPECT_FALSE(entered.load());
    // One of the two locks is still held after this, so the other thread must stay outside.
    device.unlock();
    QThread::msleep(50);
    EXPECT_FALSE(entered.load());
    device.unlock();
    // Joining first ensures that the other thread has passed its lock before the flag is read.
    other.join();
    EXPECT_TRUE(entered.load());
}

// The first slice is written with planes the caller keeps (the upload is
// queued before it returns), the second with planes handed over with the upload (it
// returns at once); another context waits for each and reads it.
TEST_F(SessionDevices, SliceWrittenOnOneThreadIsSampledFromAnotherContext)
{
    // Both devices are held, so they occupy slots 0 and 1 and work on different threads.
    auto writer = acquire_session_device(*probe_).device;
    auto reader = acquire_session_device(*probe_).device;
    ASSERT_NE(reader->device->thread(), writer->device->thread());
    std::shared_ptr<sys::Nv12Pool> pool;
    int slices[2] = {-1, -1};
    const int w = 64, h = 32;
    // A 64x32 picture has 2048 luma bytes and 512 bytes in each chroma plane of 32x16. Every plane
    // of both slices gets its own value, so a mixed-up plane or slice shows in the result.
    std::vector<std::uint8_t> y(size_t(w * h), 77), u(size_t(w * h / 4), 140), v(size_t(w * h / 4), 201);
    struct Owned {
        std::vector<std::uint8_t> y, u, v;
    };
    auto owned = std::make_shared<Owned>(Owned{std::vector<std::uint8_t>(size_t(w * h), 33),
                                               std::vector<std::uint8_t>(size_t(w * h / 4), 60),
                                               std::vector<std::uint8_t>(size_t(w * h / 4), 90)});
    // A failed ASSERT inside a lambda leaves only the lambda, so the outcome is carried out in
    // these flags and checked by the test itself.
    bool uploaded[2] = {false, false};
    run_on_execution_thread(writer->execution_index, [&] {
        std::lock_guard<std::recursive_mutex> lock(writer->mutex);
        ASSERT_TRUE(writer->device->make_current());
        pool = writer->device->pool_for(w, h);
        ASSERT_NE(pool, nullptr);
        // Takes a slice and gives it back without an upload, so that the next take can show that
        // it is reused.
        sys::GlVideoDevice::return_slice(*pool, writer->device->take_slice(*pool));
        slices[0] = writer->device->take_slice(*pool);
        uploaded[0] = writer->device->upload_slice(*pool, slices[0], y.data(), w, u.data(), w / 2, v.data(), w / 2);
        slices[1] = writer->device->take_slice(*pool);
        // The last member shares ownership of the buffers, which must stay alive until the upload
        // has read them, even after the caller drops its own pointer.
        const sys::PicturePlanes planes{owned->y.data(), w, owned->u.data(), w / 2, owned->v.data(), w / 2, owned};
        uploaded[1] = writer->device->upload_slice(*pool, slices[1], planes);
        writer->device->done_current();
    });
    owned.reset();  // the upload holds the planes now
    ASSERT_TRUE(uploaded[0] && uploaded[1]);
    // The slice given back with nothing left to write is taken again first.
    EXPECT_EQ(slices[0], 0);
    EXPECT_EQ(slices[1], 1);
    std::vector<std::uint8_t> read_back[2][2];
    bool read = false;
    run_on_execution_thread(reader->execution_index, [&] {
        ASSERT_TRUE(reader->device->make_current());
        // Read through a 1x1 framebuffer on this context, attached to the
        // other device's texture layer, after waiting for the upload.
        auto* f = reader->device->context()->extraFunctions();
        // Framebuffer objects are not shared between contexts, so this one is made, used and
        // deleted on the reader's context.
        unsigned fbo = 0;
        f->glGenFramebuffers(1, &fbo);
        f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        for (int k = 0; k < 2; ++k) {
            {
                // The writer's mutex is held just for the wait, not while the pixels are read.
                std::lock_guard<std::recursive_mutex> lock(writer->mutex);
                ASSERT_TRUE(sys::GlVideoDevice::wait_for_slice(*pool, slices[k]));
            }
            std::uint8_t px[4] = {0, 0, 0, 0};
            // The texture name comes from the writer's context and is valid here only because the
            // two contexts share their textures. The slice number selects the layer.
            f->glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, pool->luma, 0, slices[k]);
            // Reads the middle pixel, at (32, 16) in the luma plane; the chroma planes are half as
            // wide and high, so theirs is at (16, 8).
            f->glReadPixels(w / 2, h / 2, 1, 1, GL_RED, GL_UNSIGNED_BYTE, px);
            read_back[k][0].assign(px, px + 1);
            for (unsigned plane : {pool->u, pool->v}) {
                f->glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, plane, 0, slices[k]);
                f->glReadPixels(w / 4, h / 4, 1, 1, GL_RED, GL_UNSIGNED_BYTE, px);
                // U is appended before V, which gives the order of the expected pairs, such as 140
                // and 201.
                read_back[k][1].push_back(px[0]);
            }
        }
        // OpenGL keeps an error until it is asked for, so one check after the loop covers the
        // calls before it. The flag stays false if an assertion left the lambda early.
        read = f->glGetError() == GL_NO_ERROR;
        f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        f->glDeleteFramebuffers(1, &fbo);
        reader->device->done_current();
    });
    ASSERT_TRUE(read);
    EXPECT_EQ(read_back[0][0], (std::vector<std::uint8_t>{77}));
    EXPECT_EQ(read_back[0][1], (std::vector<std::uint8_t>{140, 201}));
    EXPECT_EQ(read_back[1][0], (std::vector<std::uint8_t>{33}));
    EXPECT_EQ(read_back[1][1], (std::vector<std::uint8_t>{60, 90}));
}

// Which free slice goes next: the one taken last whose upload is complete
// (its memory is the warmest); while every free slice is still being written,
// the one taken longest ago, once its upload is done.
TEST_F(SessionDevices, FreeSliceTakenLastWithItsUploadCompleteGoesNext)
{
    auto device = acquire_session_device(*probe_).device;
    run_on_execution_thread(device->execution_index, [&] {
        std::lock_guard<std::recursive_mutex> lock(device->mutex);
        ASSERT_TRUE(device->device->make_current());
        auto pool = device->device->pool_for(64, 32);
        ASSERT_NE(pool, nullptr);
        // Sets the upload flags by hand, under the mutex that guards them, so the order can be
        // tested without real uploads and their timing.
        auto set_uploading = [&](const std::vector<int>& slices, bool value) {
            std::lock_guard<std::mutex> upload_lock(pool->upload_mutex);
            for (int k : slices)
                pool->uploading[size_t(k)] = value;
        };
        // Slices 0, 1, 2 taken in that order, then given back.
        int taken[3];
        // The three takes set the ages that the rest of the test relies on: slice 0 was taken
        // longest ago, slice 2 last.
        for (int& slice : taken)
            slice = device->device->take_slice(*pool);
        ASSERT_EQ(taken[0], 0);
        ASSERT_EQ(taken[1], 1);
        ASSERT_EQ(taken[2], 2);
        for (int slice : taken)
            sys::GlVideoDevice::return_slice(*pool, slice);

        EXPECT_EQ(device->device->take_slice(*pool), 2);
        // Giving it back leaves slice 2 the one taken last, so only its upload flag can make the
        // next take pass it over.
        sys::GlVideoDevice::return_slice(*pool, 2);

        // Slice 2 is still being written: slice 1 is the warmest complete one.
        set_uploading({2}, true);
        EXPECT_EQ(device->device->take_slice(*pool), 1);
        sys::GlVideoDevice::return_slice(*pool, 1);

        // Every free slice is being written but the one taken longest ago
        // (never taken: slice 3) has finished.
        std::vector<int> all;
        for (int k = 0; k < pool->count; ++k)
            all.push_back(k);
        set_uploading(all, true);
        // The flag changes before the notification, so a waiting take_slice finds slice 3 complete
        // when it wakes. If this thread runs first, slice 3 is simply the only complete one, and
        // the result is the same. It needs only the upload mutex, as the device mutex is held by
        // the waiting side.
        std::thread finisher([&] {
            set_uploading({3}, false);
            pool->upload_done.notify_all();
        });
        EXPECT_EQ(device->device->take_slice(*pool), 3);
        finisher.join();
        // No real upload stands behind these flags, so nothing else would clear them.
        set_uploading(all, false);
        sys::GlVideoDevice::return_slice(*pool, 3);
        device->device->done_current();
    });
}
